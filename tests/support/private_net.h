// A network of the test's own: moves the whole process into a new network
// namespace that has nothing but a loopback interface, brought up and made
// multicast-capable, so that mDNS and fixed ports touch no real network.
// Must run before the process starts any thread (a gtest environment's
// SetUp does). Needs root, or unprivileged user namespaces.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testing_support {

// Sets or clears lo's MULTICAST flag (and always UP); false on failure.
inline bool SetLoopbackMulticast(bool on) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    req.ifr_flags = static_cast<short>(on ? (req.ifr_flags | IFF_UP | IFF_MULTICAST)
                                          : ((req.ifr_flags | IFF_UP) & ~IFF_MULTICAST));
    ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  }
  close(fd);
  return ok;
}

// Empty on success, else why the private network could not be made.
inline std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("cannot make a network namespace: ") + std::strerror(errno);
    }
    // Keep our own IDs inside the user namespace (files stay ours).
    auto write = [](const char* path, const std::string& text) {
      const int fd = open(path, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      (void)!::write(fd, text.data(), text.size());
      close(fd);
    };
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  if (!SetLoopbackMulticast(true)) return std::string("cannot bring up lo: ") + std::strerror(errno);
  return "";
}

}  // namespace testing_support
