// The control file byte for byte: header, footer, every kind of File
// element, both layouts against their golden files, and names that hold
// markup or shell characters.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <sstream>

#include "PlatformFakes.h"
#include "QuarnTestSupport.h"
#include "UpdRollbackWrapper.h"

using namespace quarntest;

namespace {

// Both layout tests write this text as package.xml, and its digest stands in the golden files.
// Changing a single byte here means the golden files have to change with it. The component id
// 12345 is also the folder name in kCur and kPrev.
const char* const kPackage =
    "<?xml version=\"1.0\"?>\n<SoftwareComponent vendorVersion=\"A01\"><SupportedDevices><Device "
    "componentID=\"12345\"/></SupportedDevices></SoftwareComponent>\n";
// Hashed into the golden files as well, so its bytes, the final newline included, are fixed in the
// same way.
const char* const kImage = "firmware image\n";
const std::string kCur = "qrn022/12345/current";
const std::string kPrev = "qrn022/12345/previous";
// Handed to each AddCfgEntry call, yet none of the expected texts holds it. The Source values are
// relative to it.
const char* const kMountDir = "/tmp/SECUPD/";

// Builds an entry by hand instead of through AddFile, so no file has to exist and the hash can be
// any text. The defaults stand for the older layout: algorithm 1, written as MD5, and a
// Destination element.
cfgEntry entryOf(exmlMode mode, int order, const std::string& source, const std::string& destination,
                 const std::string& hash, int algorithm = 1, bool omitDestination = false) {
    cfgEntry e;
    e.mode = mode;
    e.order = order;
    e.source = source;
    e.destination = destination;
    e.hash = hash;
    e.algorithm = algorithm;
    e.omitDestination = omitDestination;
    return e;
}

class ControlFile : public BuiltStoreFixture {
protected:
    /// The document of these entries, written the way the staging writes it.
    std::string document(const std::vector<cfgEntry>& entries, bool useSource = false) {
        // The order attribute comes from the entry itself and not from its place in the vector. A
        // list with gaps or odd numbers is therefore written as it stands.
        std::stringstream stream;
        quarn->AddCfgHdr(stream);
        for (const cfgEntry& e : entries) EXPECT_TRUE(quarn->AddCfgEntry(stream, e, kMountDir, useSource));
        quarn->AddCfgFtr(stream);
        return stream.str();
    }
    // A single File element without header and footer, for the rows that compare one element byte
    // for byte.
    std::string element(const cfgEntry& e, bool useSource = false) {
        std::stringstream stream;
        EXPECT_TRUE(quarn->AddCfgEntry(stream, e, kMountDir, useSource));
        return stream.str();
    }
};

// The footer ends with an empty line, which belongs to the expected bytes. Both log lines carry
// the source name CompleteCopyFile, even though the two methods are called directly here.
TEST_F(ControlFile, EmptyListIsHeaderAndFooter) {
    startLog();
    EXPECT_EQ(document({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n</QUARN_Update>\n\n");
    EXPECT_EQ(logLines(), (std::vector<LogLine>{{"CompleteCopyFile", "Adding the config file header"},
                                                {"CompleteCopyFile", "Adding the config file footer"}}));
}

struct ElementCase {
    const char* name;
    cfgEntry entry;
    // True writes the entry's own source as the Source element. False derives it from the
    // destination instead. The chunk rows need true: FileChunk0 is the piece to read, while the
    // destination names the file it belongs to.
    bool useSource;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const ElementCase& c) { return out << c.name; }

class Elements : public ControlFile, public testing::WithParamInterface<ElementCase> {};

TEST_P(Elements, AreWrittenByteForByte) {
    const ElementCase& c = GetParam();
    startLog();
    EXPECT_EQ(element(c.entry, c.useSource), c.text);
    // Writing an element adds nothing to the log, in contrast to the header and the footer, which
    // each log a line.
    EXPECT_TRUE(logLines().empty());
}

const std::string kMd5 = "2e5565c86595de384d3516bedc5707e9";

// Without useSource a copy's Source is its destination after the first slash:
// qrn022/12345/current/package.xml gives 12345/current/package.xml, /payload/fw.bin gives
// payload/fw.bin, and qrn022, having no slash, stays whole. Algorithm 0 is written as SHA1, 1 as
// MD5 and 2 as SHA256, while 5 gets no element. An empty destination also drops the Algorithm
// element. The line breaks between the elements differ from mode to mode and are compared too, so
// they must not be evened out.
INSTANTIATE_TEST_SUITE_P(
    Table, Elements,
    testing::Values(
        ElementCase{"FileCopyOlderMethod", entryOf(MODE_FILECOPY, 5, "/x/package.xml", kCur + "/package.xml", kMd5),
                    false,
                    "\t<File order=\"5\"><Hash>2e5565c86595de384d3516bedc5707e9</Hash><Source>12345/current/"
                    "package.xml</Source><Destination>qrn022/12345/current/package.xml</Destination><Mode>filecopy</"
                    "Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"FileCopyNewerMethodLeavesOutTheDestination",
                    entryOf(MODE_FILECOPY, 2, "/x/payload/fw.bin", "/payload/fw.bin", "h64", 2, true), false,
                    "\t<File order=\"2\"><Hash>h64</Hash><Source>payload/fw.bin</Source><Mode>filecopy</"
                    "Mode><Algorithm>SHA256</Algorithm>\n</File>\n"},
        ElementCase{"FileCopyEmptyDestination", entryOf(MODE_FILECOPY, 1, "/x/a", "", "h"), false,
                    "\t<File order=\"1\"><Hash>h</Hash><Source></Source><Destination></Destination><Mode>filecopy</"
                    "Mode></File>\n"},
        ElementCase{"ChunkNamesItsFile", entryOf(MODE_FILECOPY, 0, "FileChunk0", kCur + "/fw.bin", "c"), true,
                    "\t<File order=\"0\"><Hash>c</Hash><Source>FileChunk0</Source><Destination>qrn022/12345/current/"
                    "fw.bin</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"DestinationWithoutSlashIsItsOwnSource", entryOf(MODE_FILECOPY, 1, "/x/a", "qrn022", "h"),
                    false,
                    "\t<File order=\"1\"><Hash>h</Hash><Source>qrn022</Source><Destination>qrn022</"
                    "Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"UnknownAlgorithmHasNoElement", entryOf(MODE_FILECOPY, 1, "/x/a", "/payload/a", "h", 5), false,
                    "\t<File order=\"1\"><Hash>h</Hash><Source>payload/a</Source><Destination>/payload/a</"
                    "Destination><Mode>filecopy</Mode>\n</File>\n"},
        ElementCase{"AlgorithmZeroIsSha1", entryOf(MODE_FILECOPY, 1, "/x/a", "/payload/a", "h", 0), false,
                    "\t<File order=\"1\"><Hash>h</Hash><Source>payload/a</Source><Destination>/payload/a</"
                    "Destination><Mode>filecopy</Mode><Algorithm>SHA1</Algorithm>\n</File>\n"},
        ElementCase{"FileAppendIsOneLine", entryOf(MODE_FILEAPPEND, 1, "FileChunk1", kCur + "/fw.bin", "c"), true,
                    "\t<File order=\"1\"><Hash>c</Hash><Source>FileChunk1</Source><Destination>qrn022/12345/"
                    "current/fw.bin</Destination><Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"DirMake", entryOf(MODE_DIRMAKE, 2, "", kPrev, ""), false,
                    "\t<File order=\"2\"><Hash></Hash><Destination>qrn022/12345/previous</Destination><Mode>dirmake</"
                    "Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"DirDeleteNamesItsSource", entryOf(MODE_DIRDELETE, 3, kPrev, "", ""), false,
                    "\t<File order=\"3\"><Hash></Hash><Destination>qrn022/12345/previous</Destination>\n<Mode>"
                    "dirdelete</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"FileDelete", entryOf(MODE_FILEDELETE, 4, "", kCur + "/old.bin", ""), false,
                    "\t<File order=\"4\"><Hash></Hash><Destination>qrn022/12345/current/old.bin</Destination>\n<Mode>"
                    "filedelete</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"DirMove", entryOf(MODE_DIRMOVE, 3, kCur, kPrev, ""), false,
                    "\t<File order=\"3\"><Hash></Hash><SourceQUARN>qrn022/12345/current</SourceQUARN>\n<Destination>"
                    "qrn022/12345/previous</Destination><Mode>dirmove</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"FileMove", entryOf(MODE_FILEMOVE, 3, kCur + "/a", kPrev + "/a", ""), false,
                    "\t<File order=\"3\"><Hash></Hash><SourceQUARN>qrn022/12345/current/a</SourceQUARN>\n"
                    "<Destination>qrn022/12345/previous/a</Destination>\n<Mode>filemove</Mode>\n<Algorithm>MD5</"
                    "Algorithm>\n</File>\n"},
        ElementCase{"DirCopyNamesItsDestinationTwice", entryOf(MODE_DIRCOPY, 1, "ignored", kCur, ""), false,
                    "\t<File order=\"1\"><Hash></Hash><SourceQUARN>qrn022/12345/current</SourceQUARN>\n<Destination>"
                    "qrn022/12345/current</Destination>\n<Mode>dircopy</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"SsibNamesTheFileOnly", entryOf(MODE_SSIB, 7, "/tmp/dir/ssibinput.xml", "", "s"), false,
                    "\t<File order=\"7\"><Hash>s</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n"
                    "<Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"SignedUnzipHasNoHashAndNoAlgorithm", entryOf(MODE_SIGNEDUNZIP, 1, "/x/a.zip", "qrn021/12345/x",
                                                                  "unused"),
                    false,
                    "\t<File order=\"1\"><Source>12345/x</Source><Destination>qrn021/.</Destination><Mode>signedunzip"
                    "</Mode></File>\n"},
        ElementCase{"ControllerLogModeHasNoPartOfItsOwn", entryOf(MODE_ZCL_QUERY_EVENT_RECORDS, 1, "", kCur, "h"),
                    false, "\t<File order=\"1\"><Hash>h</Hash><Algorithm>MD5</Algorithm>\n</File>\n"},
        ElementCase{"ModeZeroWithoutDestination", entryOf(static_cast<exmlMode>(0), 1, "", "", ""), false,
                    "\t<File order=\"1\"><Hash></Hash></File>\n"}),
    [](const testing::TestParamInfo<ElementCase>& info) { return std::string(info.param.name); });

TEST_F(ControlFile, OlderMethodLayoutMatchesItsGoldenFile) {
    // A package of another vendor version over a stored one: the folders
    // rotate, then package.xml and the image go into current.
    dir.write("package.xml", kPackage);
    ASSERT_EQ(::mkdir(dir.file("payload").c_str(), 0755), 0);
    dir.write("payload/fw.bin", kImage);
    // The folder with a slash at its end. Most paths below add a second one, which names the same
    // file to the system.
    const std::string exe = dir.path() + "/";
    ASSERT_TRUE(quarn->StartCopyFile());
    ASSERT_TRUE(quarn->AddFile(exe + "/12345", "qrn022/12345", MODE_DIRMAKE, DIGEST_MD5));
    // The order of these calls is the order of the rotation. The old previous folder has to go
    // before current can be moved into its place.
    ASSERT_TRUE(quarn->AddFile(kPrev, "", MODE_DIRDELETE, DIGEST_MD5));
    ASSERT_TRUE(quarn->AddFile(kCur, kPrev, MODE_DIRMOVE, DIGEST_MD5));
    // The move has taken current away, so it is made afresh before anything is copied into it.
    ASSERT_TRUE(quarn->AddFile(exe + "/12345", kCur, MODE_DIRMAKE, DIGEST_MD5));
    // AddFile examines and hashes its source at once, so package.xml and the image must already be
    // on disk at this point.
    ASSERT_TRUE(quarn->AddFile(exe + "/package.xml", kCur + "/package.xml", MODE_FILECOPY, DIGEST_MD5));
    ASSERT_TRUE(quarn->AddFile(exe + "payload/fw.bin", kCur + "/fw.bin", MODE_FILECOPY, DIGEST_MD5));
    // The six accepted calls are numbered 1 to 6, and those numbers appear as the order attributes
    // of the golden file.
    EXPECT_EQ(document(quarn->m_cfgEntries), golden("update.xml"));
}

// Each parameter pairs the digest to stage with and the golden file that this digest must produce.
class NewerLayout : public ControlFile, public testing::WithParamInterface<std::pair<digestType, const char*>> {
protected:
    // A member of the fixture and not a local of the test, so it outlives the seam and the
    // wrapper, which are locals and are gone before the fixture is destroyed.
    testsupport::ExeDirPlatform platform;
};

TEST_P(NewerLayout, MatchesItsGoldenFile) {
    dir.write("package.xml", kPackage);
    ASSERT_EQ(::mkdir(dir.file("payload").c_str(), 0755), 0);
    dir.write("payload/fw.bin", kImage);
    platform.exeDir = dir.path() + "/";
    // Put in place before the wrapper is built. Locals are destroyed in reverse order, so the
    // wrapper also goes before the seam does.
    testsupport::PlatformSeam seam(&platform);
    // The fixture's own store is released first, so that it and the wrapper never exist side by
    // side. The inherited helpers document and element use quarn and cannot be called after this
    // line.
    quarn.reset();
    UpdRollbackWrapper wrapper;
    // Returns 0 on success and leaves the queued operations in m_cfgEntries, which the loop below
    // reads. After a failure that list would mean nothing, hence the ASSERT.
    ASSERT_EQ(wrapper.addPayloadandPackageFiles({platform.exeDir + "payload/fw.bin"}, true, false, "",
                                                GetParam().first),
              0);
    // The newer staging makes the folder itself and writes only the copies.
    std::stringstream stream;
    wrapper.AddCfgHdr(stream);
    // Entries left out here are not renumbered. Each copy keeps the order it got when it was
    // queued.
    for (const cfgEntry& e : wrapper.m_cfgEntries)
        if (e.mode == MODE_FILECOPY) {
            ASSERT_TRUE(wrapper.AddCfgEntry(stream, e, kMountDir, false));
        }
    wrapper.AddCfgFtr(stream);
    EXPECT_EQ(stream.str(), golden(GetParam().second));
}

INSTANTIATE_TEST_SUITE_P(Digests, NewerLayout,
                         testing::Values(std::make_pair(DIGEST_SHA256, "input_secupd.xml"),
                                         // The controller did not answer the hash-method query.
                                         std::make_pair(DIGEST_MD5, "input_secupd-md5.xml")),
                         [](const testing::TestParamInfo<std::pair<digestType, const char*>>& info) {
                             // Every digest other than SHA-256 is named Md5. A further digest in
                             // the list needs a name of its own, because test names within a suite
                             // must be unique.
                             return info.param.first == DIGEST_SHA256 ? std::string("Sha256") : std::string("Md5");
                         });

// The text of the first child element called name, or "<none>".
std::string childText(xmlNodePtr parent, const char* name) {
    // Looks only at direct children. An element of the same name further down is not found.
    for (xmlNodePtr n = parent->children; n != nullptr; n = n->next) {
        // The children also include the text nodes that hold line breaks between elements. The
        // name comparison is case sensitive.
        if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST name) != 0) continue;
        // The content comes back with its entities decoded, so &amp; reads as a plain ampersand.
        // It is a fresh allocation that the caller has to release.
        xmlChar* content = xmlNodeGetContent(n);
        std::string text = content == nullptr ? "" : reinterpret_cast<const char*>(content);
        // The text was copied into the string just above, so the libxml2 buffer can go before the
        // return.
        xmlFree(content);
        return text;
    }
    // Kept distinct from the empty string, which stands for an element that is present but has no
    // text.
    return "<none>";
}

TEST_F(ControlFile, NamesWithMarkupOrShellCharactersKeepTheDocumentWellFormed) {
    // Each of the eleven names has to come back unchanged from the parser. The one with a line
    // break can, because it stands in element text; in an attribute the parser would turn the
    // break into a blank.
    const std::vector<std::string> names = {
        "a b.bin", "it's.bin", "q\"uote.bin", "$(reboot).bin", "a;rm -rf x.bin", "new\nline.bin",
        "-rf.bin", "../up.bin", "a&b<c>d.bin", "]]>.bin", "fw_1.2-3+x~%.bin",
    };
    std::vector<cfgEntry> entries;
    for (const std::string& name : names) {
        // Every name is queued twice, first in the newer form without Destination and then in the
        // older one. Even positions are thus newer and odd ones older, which the checks at the end
        // rely on. The order is computed before the entry is added, so the numbers run from 1.
        entries.push_back(entryOf(MODE_FILECOPY, static_cast<int>(entries.size()) + 1, "/x/" + name,
                                  "/payload/" + name, "h&<'\"", 2, true));
        entries.push_back(entryOf(MODE_FILECOPY, static_cast<int>(entries.size()) + 1, "/x/" + name,
                                  kCur + "/" + name, "h"));
    }
    // Comes last because the final loop stops one short of the end. It covers the paths of a move,
    // where both source and destination are written out.
    entries.push_back(entryOf(MODE_DIRMOVE, 99, kCur + "/<&>", kPrev + "/\"'", ""));
    const std::string text = document(entries);
    // An ordinary name keeps its bytes.
    EXPECT_NE(text.find("<Source>payload/fw_1.2-3+x~%.bin</Source>"), std::string::npos);
    // The markup characters appear as entities in the raw text. Parsing alone would not show which
    // spelling was written.
    EXPECT_NE(text.find("<Source>payload/a&amp;b&lt;c&gt;d.bin</Source>"), std::string::npos);

    // The parser returns null for text that is not well formed, and this is the actual check. It
    // runs without network access and without printing its own messages; control.xml is just a
    // label for the buffer.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "control.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "QUARN_Update");
    std::vector<std::string> sources, destinations, hashes;
    for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
        // Line breaks between the File elements are nodes of their own. Counting them would shift
        // the vectors against the list of entries.
        if (n->type != XML_ELEMENT_NODE) continue;
        sources.push_back(childText(n, "Source"));
        destinations.push_back(childText(n, "Destination"));
        hashes.push_back(childText(n, "Hash"));
        if (childText(n, "Mode") == "dirmove") {
            EXPECT_EQ(childText(n, "SourceQUARN"), kCur + "/<&>");
        }
    }
    // Everything needed later has been copied into strings by now.
    xmlFreeDoc(doc);
    // Has to stop the test on a mismatch, because the loop below uses indexes from entries on the
    // parsed vectors.
    ASSERT_EQ(sources.size(), entries.size());
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        // Two entries share a name, so i / 2 finds it: positions 4 and 5 both belong to names[2].
        const std::string& name = names[i / 2];
        // The older form loses its leading qrn022/ and the newer one its leading slash, both by
        // the rule of cutting at the first slash.
        EXPECT_EQ(sources[i], (i % 2 == 0 ? "payload/" : "12345/current/") + name);
        EXPECT_EQ(destinations[i], i % 2 == 0 ? "<none>" : kCur + "/" + name);
        EXPECT_EQ(hashes[i], i % 2 == 0 ? "h&<'\"" : "h");
    }
    // The last element is the folder move, which the loop left out.
    EXPECT_EQ(destinations.back(), kPrev + "/\"'");
}

}  // namespace
