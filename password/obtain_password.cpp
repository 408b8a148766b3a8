// SPDX-License-Identifier: Apache-2.0
#include "password/obtain_password.h"

#include "console/messages.h"
#include "password/password_confirmation.h"
#include "password/password_source.h"

bool ObtainPassword(RunOptions& options, Conversation* conversation) {
  // A named source is checked first, so it is read even when -p already gave a password.
  if (options.passwordSource != PasswordSource::none) return ReadPasswordSource(options, options.password);
  if (!options.password.empty()) return true;
  // With no conversation there is no one to ask twice, so the run ends after the message.
  if (!conversation) {
    SayNoPasswordWithStreamInput();
    return false;
  }
  Dialogue dialogue{conversation->in, conversation->out, conversation->terminal, options.quiet};
  return ConfirmPassword(options.password, dialogue);
}
