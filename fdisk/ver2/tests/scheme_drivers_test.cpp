// The one registration of every scheme driver: afterwards each scheme name
// makes that scheme's own driver, not the pass-through stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fdisk/ver2/applept/ps_apple_driver.h"
#include "fdisk/ver2/gpt/ps_gpt_driver.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/md/ps_md_driver.h"
#include "fdisk/ver2/scheme_drivers.h"
#include "fdisk/ver2/scheme_registry.h"

namespace {

using namespace Fdisk;

// The scheme of the driver class behind a driver; empty for one with no
// scheme class (the pass-through driver).
std::string SchemeOf(PSDriver& driver) {
    struct V final : PSDriverVisitor {
        using PSDriverVisitor::Visit;
        void Visit(PSMbrDriver&) override { scheme = "MBR"; }
        void Visit(PSGptDriver&) override { scheme = "GPT"; }
        void Visit(PSAppleDriver&) override { scheme = "Apple"; }
        void Visit(PSMDDriver&) override { scheme = "MD"; }
        void Visit(PSLdmDriver&) override { scheme = "LDM"; }
        std::string scheme;
    } v;
    driver.Accept(v);
    return v.scheme;
}

TEST(SchemeDrivers, EverySchemeMakesItsOwnDriverOnceAllAreRegistered) {
    std::vector<DriverMaker> before;
    for (const char* scheme : kSchemeOrder) before.push_back(RegisterSchemeDriver(scheme, nullptr));
    for (const char* scheme : kSchemeOrder)
        EXPECT_EQ(SchemeOf(*MakeSchemeDriver(scheme)), "") << scheme;

    RegisterAllSchemeDrivers();
    RegisterAllSchemeDrivers();  // a second time changes nothing
    for (const char* scheme : kSchemeOrder) {
        auto driver = MakeSchemeDriver(scheme);
        ASSERT_NE(driver, nullptr) << scheme;
        EXPECT_EQ(SchemeOf(*driver), scheme);
    }

    for (size_t i = 0; i < kSchemeCount; ++i)
        RegisterSchemeDriver(kSchemeOrder[i], std::move(before[i]));
}

}  // namespace
