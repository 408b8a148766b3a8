// SPDX-License-Identifier: Apache-2.0
#include "lib/exported.h"

const char* qf_version(void) { return QUILLFORT_VERSION; }

// Each case returns a string literal, so the pointer stays valid and is never freed; a value
// outside the enum still gets text, never null.
const char* qf_status_text(int status) {
  switch (status) {
    case QF_OK:
      return "success";
    case QF_E_PASSWORD_REFUSED:
      return "the password is refused: no good encryption function can be found for it";
    case QF_E_PASSWORD_INVALID:
      return "the password is empty, holds a zero byte or is too long";
    case QF_E_NO_MEMORY:
      return "out of memory";
    case QF_E_SOURCE_OPEN:
      return "the source cannot be opened as a regular file";
    case QF_E_SOURCE_READ:
      // One text covers both, as a failed read and a changed source both become QF_E_SOURCE_READ.
      return "the source cannot be read, or changed while it was read";
    case QF_E_TARGET_OPEN:
      return "the target cannot be opened for writing";
    case QF_E_TARGET_WRITE:
      return "the target cannot be written";
    case QF_E_TARGET_EXISTS:
      // This status only arises when QF_REPLACE was not given and the system reported EEXIST.
      return "the target exists and is not to be replaced";
    case QF_E_SAME_FILE:
      return "the source and the target are the same file";
    case QF_E_ARGUMENT:
      return "an argument is invalid";
    default:
      return "unknown status";
  }
}
