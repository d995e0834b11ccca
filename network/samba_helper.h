// Client side of the SMB helper program ("/bin/qsamba" under the platform
// root): name resolution, browsing, share mounting and the DHCP client are
// all its work. The system starts it with a command word and arguments, reads
// what it prints line by line and looks at its exit code.
//
// Secrets never travel on the command line, where every local process can
// read them (/proc/<pid>/cmdline): a password goes through an inherited pipe
// at descriptor kSecretDescriptor, announced to the helper by the
// environment entry "QSAMBA_SECRET_FD=3", and its argument slot holds "-".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace network {

// The helper's path before the platform root is applied.
constexpr const char* kHelperPath = "/bin/qsamba";
constexpr int kSecretDescriptor = 3;
constexpr const char* kSecretVariable = "QSAMBA_SECRET_FD";
// What stands in a password's argument slot: "read it from the pipe".
constexpr const char* kSecretPlaceholder = "-";

using HelperLineCallback = void (*)(const std::string& line, void* data);

// An argument vector: slot 0 is overwritten with the helper's path, slot 1
// is the command word, the rest are its arguments; a null ends it.
using HelperArgs = std::vector<const char*>;

// Command templates: slot 0 empty, the command word, null argument slots and
// the final null, each as long as the command's vector.
HelperArgs DhcpTemplate();            // "dhcp" "-b" "-i" IF "-p" FILE
HelperArgs MastersTemplate();         // "masters"
HelperArgs BoundTemplate();           // "bound" (values in the environment)
HelperArgs DeconfigTemplate();        // "deconfig"
HelperArgs ResolveTemplate();         // "resolve" A [B]
HelperArgs MasterTemplate();          // "master" WG
HelperArgs HostsTemplate();           // "hosts" ADDR NAME
HelperArgs SharesTemplate();          // "shares" ADDR HOST
HelperArgs SharesWithUserTemplate();  // "shares" ADDR HOST USER PASSWORD
HelperArgs StatusTemplate();          // "status" NAME
HelperArgs MountTemplate();           // "mount" ADDR HOST SHARE DIR
HelperArgs MountWithUserTemplate();   // "mount" ADDR HOST SHARE DIR USER PASSWORD

// Starts the helper. With a callback its output goes through a pipe and
// every line reaches the callback before this returns; without one output
// goes to /dev/null and this returns at once. env (NAME=value texts) replaces
// the environment when given. secret, when given, is handed over on the
// secret pipe. Answers the child's process id, or -1.
pid_t runSambaHelper(HelperArgs& argv, HelperLineCallback callback, void* data,
                     const std::vector<std::string>* env, const std::string* secret = nullptr);
// Exit code 0..255 of a child, -1 for -1, a failed wait or a signal.
int waitChildExitCode(pid_t child);
int runSambaHelperAndWait(HelperArgs& argv, HelperLineCallback callback, void* data,
                          const std::string* secret = nullptr);
int runSambaHelperWithEnv(HelperArgs& argv, const std::vector<std::string>* env,
                          const std::string* secret = nullptr);
// Runs the helper with at most 30 arguments and puts the first line of its
// output into out (even when it fails). True when it exited with 0.
bool runSambaHelperCapture(std::string& out, const std::vector<std::string>& args);

// Reads fd to its end, handing every newline-ended line to the callback; a
// last line without a newline is dropped. Closes fd.
void readHelperLines(int fd, HelperLineCallback callback, void* data);

// Host name of an address; at worst the address itself.
void resolveNameByIp(const std::string& address, std::string& name);
bool resolveIpByName(const std::string& name, std::string& address);
// Makes sure /etc/hosts exists (with the localhost line).
void ensureEtcHosts();

// "(42)" gives 42; a text without ')' gives the default.
long parseBracketedNumber(const char* text, long fallback);
// Offset of local time from UTC in milliseconds, east negative.
int64_t localTimeOffsetMs();

}  // namespace network
