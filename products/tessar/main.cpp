// tessar: the imaging program on the machine's own screen. The kernel
// command line decides the mode; the interactive mode runs the shell
// window until the user quits (status 0). A line asking for the
// preparation step of a restored system, or one that cannot be followed,
// ends with status 1 and touches no disk.
#include <cstdio>

#include "processor/resources/program_resources.h"
#include "products/tessar/tessar_program.h"
#include "resources/tessar_catalogue.h"

PROCESSOR_PROGRAM_RESOURCES("tessar", Resources::kTessarMessageCount);

int main(int argc, char** argv) {
    return Tessar::RunProgram(argc, argv);
}
