// SPDX-License-Identifier: Apache-2.0
#include "console/replace_question.h"

#include <cctype>

#include "console/messages.h"

namespace {

// Seen before the answer is read.
void Say(const Conversation& conversation, const std::string& text) {
  SayTo(conversation.out, text);
  std::fflush(conversation.out);
}

}  // namespace

bool AskToReplace(const std::string& target, Conversation& conversation) {
  Say(conversation, ReplaceQuestion(target));
  std::clearerr(conversation.in);
  std::string answer;
  int c;
  while ((c = std::getc(conversation.in)) != EOF && c != '\n') answer += char(std::tolower(c));
  // At the end of input the cursor still stands after the question.
  if (c == EOF) Say(conversation, "\n");
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "yes";
}
