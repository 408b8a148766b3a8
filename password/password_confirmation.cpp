// SPDX-License-Identifier: Apache-2.0
#include "password/password_confirmation.h"

#include <unistd.h>

#include "cipher/secret_text.h"
#include "console/conversation.h"
#include "console/messages.h"

namespace {

void Say(const Dialogue& dialogue, DialogueLine line) { SayTo(dialogue.out, DialogueText(line)); }

bool RefuseLength(const Dialogue& dialogue) {
  Say(dialogue, DialogueLine::tooLong);
  return false;
}

}  // namespace

bool ConfirmPassword(std::string& password, const Dialogue& dialogue) {
  Say(dialogue, DialogueLine::enterPassword);
  if (ReadPassword(password, dialogue) == EntryOutcome::tooLong) return RefuseLength(dialogue);
  Say(dialogue, DialogueLine::repeatPassword);
  std::string repeated;
  StringsWipe wipe{{&repeated, 1}};
  EntryOutcome second = ReadPassword(repeated, dialogue);
  if (second == EntryOutcome::tooLong) return RefuseLength(dialogue);
  // The user's line end was not echoed, so this message follows the stars directly.
  if (password != repeated) {
    Say(dialogue, DialogueLine::mismatch);
    // A script that piped the password once meant it once.
    if (second == EntryOutcome::endOfInput && !::isatty(::fileno(dialogue.in))) {
      SayPasswordPipedOnce();
    }
    return false;
  }
  if (password.empty()) {
    Say(dialogue, DialogueLine::empty);
    return false;
  }
  Say(dialogue, dialogue.quiet ? DialogueLine::matchQuietly : DialogueLine::match);
  std::fflush(dialogue.out);
  return true;
}
