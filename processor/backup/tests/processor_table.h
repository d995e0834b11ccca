// The file-system processors for the tests that need them, registered for
// those tests only: the table is taken once (registering is done once per
// process) and put in place and back by each fixture.
#pragma once

#include <array>

#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"

namespace ArchiveTest {

using ProcessorTable = std::array<resizer::ProcessorFactory, 12>;

inline const ProcessorTable& AllProcessors() {
    static const ProcessorTable all = [] {
        ProcessorTable before{}, out{};
        for (uint32_t t = 0; t < out.size(); ++t) before[t] = resizer::ResizerFactoryTable::Get(t);
        resizer::RegisterProcessors();
        for (uint32_t t = 0; t < out.size(); ++t) {
            out[t] = resizer::ResizerFactoryTable::Get(t);
            resizer::ResizerFactoryTable::Set(t, before[t]);
        }
        return out;
    }();
    return all;
}

// Installs the table; gives the one it replaced.
inline ProcessorTable InstallProcessors(const ProcessorTable& table) {
    ProcessorTable previous{};
    for (uint32_t t = 0; t < table.size(); ++t)
        previous[t] = resizer::ResizerFactoryTable::Set(t, table[t]);
    return previous;
}

}  // namespace ArchiveTest
