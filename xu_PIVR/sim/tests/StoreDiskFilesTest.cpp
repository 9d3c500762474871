// The store's partitions as FAT images, as the simulated controller reaches
// their files: a drop box's update.xml carried out from one image into
// another with mtools.
#include <gtest/gtest.h>

#include "ControlFileExecutor.h"
#include "FatImage.h"
#include "StoreDisks.h"
#include "TestSupport.h"

using namespace usbdisksim;

namespace {

// Expected digests are worked out from the content itself, so a changed content changes both sides
// of a comparison.
std::string md5(const std::string& bytes) { return usbdisksim::bytesDigest(bytes, "MD5").value(); }

// Members are built in this order and destroyed in reverse: storeDisks needs the store and the
// disks, and the scratch folder outlives everything that keeps files in it.
class StoreDiskFiles : public testing::Test {
protected:
    testsupport::ScratchDir dir;
    ipmisim::SimIpmiController bmc;
    usbdisksim::FlashStoreSim store{bmc};
    UsbDisks disks{dir.file("sys")};
    StoreDisks storeDisks{store, disks, dir.file("usb")};

    // Only these two partitions get an image here. The tests use QRN023 and QRN024 as partitions
    // without one, so adding them to this list would change what those checks prove. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        for (const char* name : {"QRN022", "SECUPD"}) {
            const std::string image = dir.file(std::string(name) + ".img");
            std::string error;
            ASSERT_TRUE(makeFatImage(image, name, FatFormat(), error)) << error;
            storeDisks.setImage(name, image);
        }
    }
    void put(const std::string& partition, const std::string& path, const std::string& content) {
        std::string error;
        ASSERT_TRUE(storeDisks.writeFile(partition, path, content, error)) << error;
    }
    // Gives one "path size md5" text per file, such as "a/file 1 " and the digest of "x". Paths
    // come back without the leading slash that put() was given, and the order is the one list()
    // returns, so expected lists must follow it.
    std::vector<std::string> files(const std::string& partition) {
        std::vector<usbdisksim::PartitionFile> found;
        std::string error;
        EXPECT_TRUE(storeDisks.list(partition, found, error)) << error;
        std::vector<std::string> out;
        for (const auto& f : found) out.push_back(f.path + " " + std::to_string(f.size) + " " + f.md5);
        return out;
    }
};

// The entries keep the old version before the new one arrives: previous is deleted, current is
// moved there, and a new current is made and filled. Moving before deleting, or copying before
// moving, would lose the old package or mix it with the new one.
TEST_F(StoreDiskFiles, UpdateXmlCarriedOutFromImageToImage) {
    put("QRN022", "/12345/current/package.xml", "old package");
    put("SECUPD", "/12345/current/package.xml", "new package");
    put("SECUPD", "/FileChunk0", "first ");
    put("SECUPD", "/FileChunk1", "second");
    const std::string file = "\t<File order=\"";
    const std::string document =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n") + file +
        "1\"><Hash></Hash><Destination>qrn022/12345</Destination><Mode>dirmake</Mode>\n"
        "<Algorithm>MD5</Algorithm>\n</File>\n" +
        file + "2\"><Hash></Hash><Destination>qrn022/12345/previous</Destination>\n<Mode>dirdelete</Mode>\n"
        "<Algorithm>MD5</Algorithm>\n</File>\n" +
        file + "3\"><Hash></Hash><SourceQUARN>qrn022/12345/current</SourceQUARN>\n<Destination>qrn022/12345/"
        "previous</Destination><Mode>dirmove</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n" +
        file + "4\"><Hash></Hash><Destination>qrn022/12345/current</Destination><Mode>dirmake</Mode>\n"
        "<Algorithm>MD5</Algorithm>\n</File>\n" +
        file + "5\"><Hash>" + md5("new package") + "</Hash><Source>12345/current/package.xml</Source><Destination>"
        "qrn022/12345/current/package.xml</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n" +
        file + "5\"><Hash>" + md5("first ") + "</Hash><Source>FileChunk0</Source><Destination>qrn022/12345/current/"
        "fw.bin</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n" +
        file + "5\"><Hash>" + md5("second") + "</Hash><Source>FileChunk1</Source><Destination>qrn022/12345/current/"
        "fw.bin</Destination><Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n</File>\n</QUARN_Update>\n\n";
    // Source paths in the document name no partition and are looked up in SECUPD, while
    // destinations start with qrn022 in lower case and must still reach QRN022.
    usbdisksim::ControlFileExecutor executor(storeDisks, "SECUPD", nullptr);
    std::vector<std::string> events;
    // The message is built only on failure, so events.back() counts on a failed run having left at
    // least one event.
    ASSERT_TRUE(executor.carryOut(document, events)) << events.back();
    // fw.bin is "first " copied and "second" appended: 6 + 6 = 12 bytes, which also shows that the
    // trailing blank survived.
    EXPECT_EQ(files("QRN022"), (std::vector<std::string>{
                                   "12345/current/fw.bin 12 " + md5("first second"),
                                   "12345/current/package.xml 11 " + md5("new package"),
                                   "12345/previous/package.xml 11 " + md5("old package"),
                               }));
}

TEST_F(StoreDiskFiles, WhatTheControllerMayNotDo) {
    put("QRN022", "/a/file", "x");
    std::string error;
    EXPECT_FALSE(storeDisks.exists("QRN022", "b"));
    EXPECT_TRUE(storeDisks.exists("QRN022", "a"));
    EXPECT_FALSE(storeDisks.digest("QRN022", "a", "MD5").has_value());  // a folder
    EXPECT_EQ(storeDisks.digest("QRN022", "a/file", "MD5"), md5("x"));
    EXPECT_FALSE(storeDisks.remove("QRN022", "b", error));
    EXPECT_FALSE(storeDisks.move("QRN022", "a/file", "a", error));      // onto a folder
    EXPECT_FALSE(storeDisks.move("QRN022", "a/file", "c/file", error)); // no folder c
    EXPECT_FALSE(storeDisks.copy("QRN022", "a/file", "QRN022", "c/file", false, error));
    EXPECT_FALSE(storeDisks.copy("QRN022", "a/file", "QRN022", "a", false, error));
    // A partition the host never attached shows its empty image.
    EXPECT_FALSE(storeDisks.copy("QRN023", "a/file", "QRN022", "a/x", false, error));
    EXPECT_TRUE(storeDisks.makeDirs("QRN024", "b", error)) << error;
    EXPECT_EQ(storeDisks.imageOf("QRN024"), dir.file("usb/QRN024.img"));
    // After all the refused calls the one file is still there with its content, and neither a/x
    // nor anything under c has appeared.
    EXPECT_EQ(files("QRN022"), std::vector<std::string>{"a/file 1 " + md5("x")});
}

}  // namespace
