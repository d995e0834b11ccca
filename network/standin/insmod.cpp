// Stand-in for the module loader, for the NDAS modules only: "insmod NAME"
// adds NAME to the root's proc/modules. A module that is loaded already is
// refused, as the kernel refuses it ("File exists").
#include <cstdio>
#include <string>

#include "ndas_state.h"

int main(int argc, char** argv) {
    const std::string root = ndas_standin::RootOf(argv[0], "/sbin/insmod");
    ndas_standin::RecordCall(root, "insmod", argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: insmod filename [args]\n");
        return 1;
    }
    const std::string module = argv[1];
    std::string loaded;
    if (ndas_standin::ReadText(root + "/standin/insmod.fail", loaded)) {
        std::fprintf(stderr,
                     "insmod: ERROR: could not insert module %s: Unknown symbol in module\n",
                     argv[1]);
        return 1;
    }
    loaded.clear();
    ndas_standin::ReadText(root + "/proc/modules", loaded);
    if (("\n" + loaded).find("\n" + module + "\n") != std::string::npos) {
        std::fprintf(stderr, "insmod: ERROR: could not insert module %s: File exists\n", argv[1]);
        return 1;
    }
    ndas_standin::WriteText(root + "/proc/modules", loaded + module + "\n");
    return 0;
}
