// SPDX-License-Identifier: Apache-2.0
#pragma once
#include "cli/run_options.h"
#include "plan/job.h"

// What the run's inputs and outputs are, decided once from the command line before the
// password is asked: whether standard input and output carry data decides where the
// person is asked and where messages go.
struct RunShape {
  bool batch = false;  // more than one input: outputs go into a folder
  // A single input and its output.
  SourceKind sourceKind = SourceKind::file;
  int sourceDescriptor = -1;
  TargetKind targetKind = TargetKind::file;
  int targetDescriptor = -1;
  bool standardInputCarriesData = false;
  bool standardOutputCarriesData = false;
};

RunShape ShapeRun(const RunOptions& options);
