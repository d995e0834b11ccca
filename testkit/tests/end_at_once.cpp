// Makes a temporary folder, tells its path and ends at once, without the
// destructors that would remove it: what a death test's child does.
#include <unistd.h>

#include <string>

#include "testkit/temp_dir.h"

int main() {
    auto* dir = new TestSupport::TempDir;
    dir->Write("file", "bytes");
    const std::string line = "folder: " + dir->Path() +
                             "\nwatcher: " + std::to_string(TestSupport::TempDirWatcher()) + "\n";
    (void)!write(1, line.data(), line.size());
    _exit(0);
}
