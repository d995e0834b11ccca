// Helpers of the XML tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "processor/xml.h"
#include "processor/xml_writer.h"

namespace XmlTest {

inline void ExpectSameTree(const Processor::XmlElement& a, const Processor::XmlElement& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.texts, b.texts);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (size_t i = 0; i < a.children.size(); ++i) ExpectSameTree(*a.children[i], *b.children[i]);
}

// The document's bytes in the form the flags choose; the writing must work.
inline std::string Write(const Processor::XmlDocument& doc, uint32_t flags) {
    Processor::StringByteSink out;
    EXPECT_TRUE(Processor::XmlToText(doc, out, flags));
    return out.Bytes();
}

}  // namespace XmlTest
