// The OEM-zone restore operation: its parameters, its identifier, its name
// and weight in a batch, and its script that takes everything and writes
// nothing.
#include "recovery/original/restore_oem_operation.h"

#include <gtest/gtest.h>

#include "processor/catalogue.h"
#include "processor/xml.h"

namespace {

using namespace Recovery;
using Processor::AutoRef;

TEST(RestoreFromOemZone, ParametersAreKeptApart) {
    AutoRef<RestoreFromOEMZoneOperation> op = CreateRestoreFromOEMZoneOperation(3);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->GetSecondParameter(), 0u) << "a new operation";
    op->SetSecondParameter(7);
    EXPECT_EQ(op->GetSecondParameter(), 7u);
    op->SetFirstParameter(99);
    EXPECT_EQ(op->GetSecondParameter(), 7u) << "the first parameter is another store";
}

TEST(RestoreFromOemZone, AnswersItsIdentifierNameAndWeightAndDoesNoWork) {
    AutoRef<RestoreFromOEMZoneOperation> op = CreateRestoreFromOEMZoneOperation();
    ASSERT_EQ(RestoreFromOEMZoneOperation::kInterfaceId, 0xa1108d74u);
    AutoRef<RestoreFromOEMZoneOperation> self =
        Processor::QueryFrom<RestoreFromOEMZoneOperation>(op.Raw());
    ASSERT_TRUE(self);
    EXPECT_EQ(self.Raw(), op.Raw()) << "the identifier gives the operation itself";
    EXPECT_TRUE(op->QueryInterface(Processor::IID::Operation));

    Processor::String name(u"x");
    const int32_t length = op->Describe(name);
    EXPECT_EQ(name, Processor::String(u"x<bold>Restoring original configuration from Qorvane OEM "
                                      u"Zone</bold>"));
    EXPECT_EQ(length, name.length());
    EXPECT_EQ(op->GetWeight(), 50u) << "not the interface's 1000";
    EXPECT_EQ(op->Perform(AutoRef<Processor::Progress>()), Processor::BatchResult::NothingRun);
}

// The name is the catalogue's message 4299: a catalogue in another language
// names it in that language.
TEST(RestoreFromOemZone, TheNameIsTheCataloguesMessage) {
    Processor::InstallMessageCatalogue(
        {{4299, Processor::CatalogueEntry::Wide(u"<bold>Originalkonfiguration</bold>")}},
        Processor::kCatalogueCount);
    Processor::String name;
    CreateRestoreFromOEMZoneOperation()->Describe(name);
    EXPECT_EQ(name, Processor::String(u"<bold>Originalkonfiguration</bold>"));
    Processor::InstallMessageCatalogue({}, Processor::kCatalogueCount);
}

TEST(RestoreFromOemZone, ScriptTakesEveryPairAndWritesNothing) {
    RestoreFromOEMZoneScript script;
    Processor::XmlElement root("op");
    root.SetAttribute("anything", u"1");
    auto* child = root.AppendChild(std::make_unique<Processor::XmlElement>("source"));
    child->SetAttribute("disk", u"bad");
    child->texts = {u"text"};
    EXPECT_EQ(script.Parse(root), Processor::ParseResult::Done) << "no parse message";

    Processor::XmlElement out("op");
    Processor::XMLScript writer(&script);
    EXPECT_TRUE(writer.Write(out));
    EXPECT_TRUE(out.children.empty());
    EXPECT_TRUE(out.attributes.empty());
}

}  // namespace
