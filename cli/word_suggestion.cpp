// SPDX-License-Identifier: Apache-2.0
#include "cli/word_suggestion.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "cli/word_table.h"

namespace {

// The words a mistyped one may have been meant as, each spelling once.
std::vector<std::string_view> Candidates(Command command, bool firstWord) {
  std::vector<std::string_view> candidates;
  for (const WordEntry& entry : WordTable()) {
    bool taken = entry.kind == WordKind::command ? firstWord : (entry.commands & Bit(command)) != 0;
    if (!taken) continue;
    for (std::string_view name : Spellings(entry)) {
      if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
        candidates.push_back(name);
    }
  }
  return candidates;
}

std::string Lower(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// At most one insertion, deletion, substitution or swap of neighbours apart.
bool OneEditApart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t start = 0;
  while (start < a.size() && a[start] == b[start]) ++start;
  if (a.size() == b.size()) {
    if (start == a.size()) return false;  // equal
    if (a.substr(start + 1) == b.substr(start + 1)) return true;
    return start + 1 < a.size() && a[start] == b[start + 1] && a[start + 1] == b[start] &&
           a.substr(start + 2) == b.substr(start + 2);
  }
  return a.substr(start) == b.substr(start + 1);
}

}  // namespace

std::string SuggestWord(std::string_view word, Command command, bool firstWord) {
  const std::vector<std::string_view> candidates = Candidates(command, firstWord);
  const std::string lower = Lower(word);
  for (std::string_view known : candidates) {
    if (lower == known) return std::string(known);
  }
  // Words of one or two letters are one edit away from too many to tell.
  if (word.size() < 3) return "";
  std::string found;
  for (std::string_view known : candidates) {
    if (!OneEditApart(word, known)) continue;
    if (!found.empty()) return "";
    found = known;
  }
  return found;
}
