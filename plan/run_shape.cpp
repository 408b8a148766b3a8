// SPDX-License-Identifier: Apache-2.0
#include "plan/run_shape.h"

#include <unistd.h>

#include "plan/descriptor_paths.h"

RunShape ShapeRun(const RunOptions& options) {
  RunShape shape;
  // batch is set only for more than one input; a single input, even a stream, is not a batch.
  shape.batch = options.inputs.size() > 1;
  for (const std::string& input : options.inputs) {
    if (StreamInputDescriptor(input) == STDIN_FILENO) shape.standardInputCarriesData = true;
  }
  // With no input or several, the source and target keep the file kinds and descriptor -1.
  if (options.inputs.size() != 1) return shape;
  int stream = StreamInputDescriptor(options.inputs[0]);
  if (stream >= 0) {
    shape.sourceKind = SourceKind::stream;
    shape.sourceDescriptor = stream;
  }
  // A stream has no name to derive one from: without -o it goes to standard output.
  if (options.output == "-" || (options.output.empty() && stream >= 0)) {
    shape.targetKind = TargetKind::stream;
    shape.targetDescriptor = STDOUT_FILENO;
  } else if (int named = DescriptorNamedBy(options.output); !options.output.empty() && named >= 0) {
    shape.targetKind = TargetKind::descriptor;
    shape.targetDescriptor = named;
  }
  // Also true when -o names descriptor 1 through DescriptorNamedBy.
  shape.standardOutputCarriesData = shape.targetDescriptor == STDOUT_FILENO;
  return shape;
}
