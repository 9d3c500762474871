// An XML file another party wrote is read only up to its limit and without
// a document type of its own: nothing it declares is expanded, nothing it
// names is loaded.
#include "XmlFiles.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "TestSupport.h"

namespace {

struct ForeignCase {
    const char* name;
    std::string content;  // "-" : no file at all
    XmlRefusal why;
};

std::ostream& operator<<(std::ostream& out, const ForeignCase& c) { return out << c.name; }

class ForeignXml : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignXml, IsReadOnlyWithoutADocumentTypeAndUpToItsLimit) {
    const ForeignCase& c = GetParam();
    testsupport::ScratchDir dir;
    dir.write("secret", "<x>secret</x>");
    if (c.content != "-") {
        std::string content = c.content;
        const size_t at = content.find("{DIR}");
        if (at != std::string::npos) content.replace(at, 5, dir.path());
        dir.write("d.xml", content);
    }
    XmlRefusal why = XmlRefusal::Unreadable;
    xmlDocPtr doc = parseForeignXmlFile(dir.file("d.xml"), 64, why);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(doc != nullptr, c.why == XmlRefusal::None);
    if (doc != nullptr) {
        xmlChar* version = xmlGetProp(xmlDocGetRootElement(doc), BAD_CAST "v");
        EXPECT_STREQ(reinterpret_cast<const char*>(version), "1&2");
        xmlFree(version);
        xmlFreeDoc(doc);
    }
}

const std::string kPlain = "<r v=\"1&amp;2\"/>";

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignXml,
    testing::Values(ForeignCase{"Plain", kPlain, XmlRefusal::None},
                    ForeignCase{"AtItsLimit", kPlain + std::string(64 - kPlain.size(), ' '), XmlRefusal::None},
                    ForeignCase{"OverItsLimit", kPlain + std::string(65 - kPlain.size(), ' '), XmlRefusal::TooLarge},
                    ForeignCase{"InternalSubset", "<!DOCTYPE r [<!ENTITY e \"1\">]><r v=\"&e;\"/>",
                                XmlRefusal::DocumentType},
                    ForeignCase{"ExternalSubset", "<!DOCTYPE r SYSTEM \"{DIR}/secret\"><r/>", XmlRefusal::DocumentType},
                    ForeignCase{"UndeclaredEntity", "<r v=\"&e;\"/>", XmlRefusal::NotWellFormed},
                    ForeignCase{"NotWellFormed", "<r", XmlRefusal::NotWellFormed},
                    ForeignCase{"Missing", "-", XmlRefusal::Unreadable}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

}  // namespace
