// SPDX-License-Identifier: Apache-2.0
#include "mount/serve_vault.h"

#include <fuse_lowlevel.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "console/messages.h"
#include "mount/mount_messages.h"
#include "mount/vault_view.h"

namespace {

std::atomic<fuse_session*> servedSession{nullptr};

void EndServing(int) {
  // Only sets a flag; the main thread, the one signals reach, then leaves the loop.
  if (fuse_session* session = servedSession.load()) fuse_session_exit(session);
}

// The ending signals end the loop instead of the process, for the session's lifetime.
struct EndingSignals {
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous[3]{};
  struct sigaction previousPipe {};
  explicit EndingSignals(fuse_session* session) {
    servedSession.store(session);
    struct sigaction action {};
    action.sa_handler = EndServing;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previousPipe);
  }
  ~EndingSignals() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    servedSession.store(nullptr);
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
};

struct Session {
  fuse_session* session = nullptr;
  bool mounted = false;
  ~Session() {
    if (mounted) fuse_session_unmount(session);
    if (session) fuse_session_destroy(session);
  }
};

struct LoopConfig {
  fuse_loop_config* config = fuse_loop_cfg_create();
  ~LoopConfig() { fuse_loop_cfg_destroy(config); }
};

}  // namespace

int ServeVault(const ServeSetup& setup) {
  VaultView view;
  view.key = setup.key;
  view.onReady = setup.onReady;
  if (!OpenTopInode(view.inodes, setup.vaultFd)) {
    SayCause(setup.mountPoint, SystemCause());
    return 1;
  }
  // No allow_other: the kernel lets only the user who mounted in. default_permissions:
  // the kernel checks the permission bits the view shows, as for any folder.
  std::string options = "default_permissions,fsname=quillfort,subtype=quillfort";
  if (setup.readOnly) options += ",ro";
  std::vector<std::string> words = {"quillfort", "-o", options};
  std::vector<char*> argv;
  argv.reserve(words.size());
  for (std::string& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  Session served;
  served.session = fuse_session_new(&args, &VaultOperations(), sizeof(fuse_lowlevel_ops), &view);
  fuse_opt_free_args(&args);
  if (!served.session) {
    SayAbout(setup.mountPoint, "could not be mounted: FUSE refused the options");
    return 1;
  }
  EndingSignals signals(served.session);
  if (fuse_session_mount(served.session, setup.mountPoint.c_str()) != 0) {
    SayAbout(setup.mountPoint, "could not be mounted (FUSE said why above)");
    return 1;
  }
  served.mounted = true;
  LoopConfig loop;
  // One device descriptor per thread: the threads do not queue on one read.
  fuse_loop_cfg_set_clone_fd(loop.config, 1);
  int status = fuse_session_loop_mt(served.session, loop.config);
  if (status != 0 && status != -EINTR) {
    SayCause(setup.mountPoint, ErrorCause(status < 0 ? -status : EIO));
    return 1;
  }
  return 0;
}
