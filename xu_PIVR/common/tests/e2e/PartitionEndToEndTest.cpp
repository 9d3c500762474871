// The flash store's partitions attached, found, mounted, read, written,
// unmounted and detached in the simulated server: the real OpenIPMI ioctls to
// the simulated store, whose attaches plug in USB disks of the partitions'
// images; the real disk search over the SG and SCSI ioctls; the mounts
// through the fake mount (fusefat); the pauses as the program's clock saw them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FatImage.h"
#include "QuarnLogText.h"
#include "SimServerRun.h"

namespace {

// The server that the scenarios share; a test appends its own lines, such as a disk fault. The
// static partition QRN022 sits in slot 2, so its bit in an attach request is 1 << 2 = 4. Its FAT16
// image holds one file, which the tests read back through the mount.
const char* const kServer =
    "bmc ipmi0\n"
    "store type=0x00 access=0x00 generation=0x30\n"
    "store-slot static 0 name=QRN001\n"
    "store-slot static 2 name=QRN022\n"
    // USB storage, the sg module and the three IPMI modules are loaded.
    "tool lsmod stdout=\"Module Size Used by\\nusb_storage 1 0\\nsg 1 0\\nipmi_si 1 0\\nipmi_devintf 1 0\\n"
    "ipmi_msghandler 1 2 ipmi_devintf,ipmi_si\\n\"\n"
    "file 98-secupdusb.rules text=\"# usb\\n\"\n"
    "file 00-secupd-zorv.rules text=\"# zorv\\n\"\n"
    "file lorpdebuglog text=\"\"\n"
    "store-image QRN022 fat=16\n"
    "store-file QRN022 /qrn022/28897/current/package.xml text=\"<package/>\\n\"\n";

// The file of the image as seen through the mount: the mount point /tmp/QRN022, then its path
// inside the partition.
const char* const kPackageXml = "/tmp/QRN022/qrn022/28897/current/package.xml";

// Runs the probe program against the shared server plus the extra scenario lines. steps is one
// flat list in which each verb is followed by its own arguments, as in "attach", "QRN022", "cat",
// path. Each extra line needs its own line end, since the text is simply joined to the scenario.
simserver::RunResult runProbe(const std::string& extra, const std::vector<std::string>& steps) {
    simserver::RunOptions options;
    options.binary = PARTITION_PROBE;
    return simserver::runScenarioText(kServer + extra, steps, options);
}

// The log messages of these sources ("source: text"), in order.
std::vector<std::string> messagesOf(const simserver::RunResult& r, const std::vector<std::string>& sources) {
    std::vector<std::string> out;
    // The log is read from the package directory of the run. Comparing with the name plus ": "
    // from the start of the message keeps mountStatPartition from also matching
    // unmountStatPartition, whose name contains it.
    for (const std::string& m : logMessages(r.file("pkg/PIVR_DBG.log")))
        for (const std::string& s : sources)
            if (m.compare(0, s.size() + 2, s + ": ") == 0) out.push_back(m);
    return out;
}

// Counts whole lines that are equal to the given one; a line that merely contains the text does
// not count.
size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Collects the lines prefix by prefix, so the result is grouped and not in time order: first what
// the store did, then plugs, pulls, mounts and leftovers. Within a group the order of the end
// state is kept. An expected list must follow this grouping, and a disk left mounted or a
// remaining device entry would show up as an extra line.
std::vector<std::string> partitionLines(const simserver::RunResult& r) {
    std::vector<std::string> out = simserver::linesStartingWith(r.endState, "store-disk ");
    for (const char* prefix : {"usb plug ", "usb pull ", "usb mounted ", "usb left-mounted ", "usb dev-entry "})
        for (const std::string& l : simserver::linesStartingWith(r.endState, prefix)) out.push_back(l);
    return out;
}

TEST(PartitionEndToEnd, AStaticPartitionIsAttachedMountedReadOnlyReadAndDetached) {
    simserver::RunResult r = runProbe("", {"attach", "QRN022", "ls", "/tmp/QRN022/qrn022/28897/current", "cat",
                                           kPackageXml, "write", "/tmp/QRN022/x", "hi", "detach", "QRN022", "ls", "/tmp"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out,
              "ready: handle=0x1234\n"
              "attach QRN022: ok error=0\n"
              "  mountDir=/tmp/QRN022/ mounted=/dev/secqrnupd-QRN022\n"
              "ls /tmp/QRN022/qrn022/28897/current: package.xml\n"
              "cat /tmp/QRN022/qrn022/28897/current/package.xml: <package/>\n\n"
              "write /tmp/QRN022/x: refused (Read-only file system)\n"
              "detach QRN022: ok error=0\n"
              "ls /tmp: (empty)\n"
              // A search pass, a mount try, the pause after the attach.
              "pauses: 5 1 10\n"
              "destroyed\n");
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "ipmi #11 ")[0],
              "ipmi #11 client=1 msgid=11 netfn=0x30 cmd=0xa2 data=05,34,12,00,04,00,00,00,00,00,00 -> cc=0x0");
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "ipmi #12 ")[0],
              "ipmi #12 client=1 msgid=12 netfn=0x30 cmd=0xa2 data=06,34,12,00,04,00,00,00,00,00,00 -> cc=0x0");
    EXPECT_EQ(partitionLines(r),
              (std::vector<std::string>{"store-disk attach static slot=2 name=QRN022 -> sda image=QRN022.img",
                                        "store-disk detach static slot=2 name=QRN022 -> pulled sda",
                                        "usb plug sda sg=sg0 host=1 channel=0 id=0 lun=0 label=QRN022 image=QRN022.img",
                                        "usb pull sda label=QRN022", "usb mounted QRN022.img on /tmp/QRN022 ro"}));
    const std::vector<std::string> tools = simserver::linesStartingWith(r.endState, "tool ");
    EXPECT_EQ(std::vector<std::string>(tools.begin() + 5, tools.end() - 2),
              (std::vector<std::string>{"tool lsmod", "tool lsmod", "tool blockdev --report /dev/sda",
                                        "tool mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022",
                                        "tool umount /tmp/QRN022"}));
    EXPECT_EQ(messagesOf(r, {"mountStatPartition", "unmountStatPartition"}),
              (std::vector<std::string>{
                  // The start-up's detach of everything: no mount directory yet.
                  "unmountStatPartition: -- umountStatPartition Entry",
                  "mountStatPartition: mountStatPartition",
                  "mountStatPartition: Creating directory mkdir -p /tmp/QRN022", "mountStatPartition: Directory Created",
                  "mountStatPartition: Creating Link ln -sf /dev/sda /dev/secqrnupd-QRN022",
                  "mountStatPartition: Link created",
                  "mountStatPartition: Mounting partition /dev/secqrnupd-QRN022 on /tmp/QRN022",
                  "mountStatPartition: mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022 > /dev/null 2>&1",
                  "mountStatPartition: Partition Mounted", "unmountStatPartition: -- umountStatPartition Entry",
                  "unmountStatPartition: static partition umounted."}));
    // Nothing was written into the image; the link and mount point are gone.
    std::vector<std::string> entries;
    std::string error;
    ASSERT_TRUE(usbdisksim::listImage(r.workDir + "/usb/QRN022.img", "/", entries, error)) << error;
    EXPECT_EQ(entries, std::vector<std::string>{"::/qrn022/"});
    EXPECT_TRUE(simserver::linesStartingWith(r.endState, "usb dev-entry ").empty());
}

TEST(PartitionEndToEnd, TheDropBoxIsCreatedMountedReadWriteFilledAndKeptAfterItsDeletion) {
    simserver::RunResult r = runProbe("", {"create", "1048576", "attach-dropbox", "write", "/tmp/SECUPD/input_secupd.xml",
                                           "<QUARN_Update/>", "ls", "/tmp/SECUPD", "detach-dropbox", "delete-dropbox"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out,
              "ready: handle=0x1234\n"
              "create 1048576: ok error=0\n"
              "  granted=1048576 slot=0x0100\n"
              "attach-dropbox: ok error=0\n"
              "  dir=/tmp/SECUPD/ mounted=/dev/secqrnupd-SECUPD\n"
              "write /tmp/SECUPD/input_secupd.xml: ok\n"
              // fusefat shows the volume label as a file of its name.
              "ls /tmp/SECUPD: SECUPD input_secupd.xml\n"
              "detach-dropbox: ok error=0\n"
              "delete-dropbox: ok error=0\n"
              "pauses: 5 1 10\n"
              "destroyed\n");
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store create"),
              std::vector<std::string>{"store create name=SECUPD blocks=32 slot=0"});
    EXPECT_EQ(partitionLines(r),
              (std::vector<std::string>{
                  "store-disk create dynamic slot=0 name=SECUPD bytes=1048576 image=SECUPD.img",
                  "store-disk attach dynamic slot=0 name=SECUPD -> sda image=SECUPD.img",
                  "store-disk detach dynamic slot=0 name=SECUPD -> pulled sda",
                  "store-disk delete dynamic slot=0 name=SECUPD image=SECUPD.img kept",
                  "usb plug sda sg=sg0 host=1 channel=0 id=0 lun=0 label=SECUPD image=SECUPD.img",
                  "usb pull sda label=SECUPD", "usb mounted SECUPD.img on /tmp/SECUPD rw"}));
    EXPECT_EQ(count(simserver::linesStartingWith(r.endState, "tool "),
                    "tool mount -n -t vfat -oshortname=mixed,rw /dev/secqrnupd-SECUPD /tmp/SECUPD"),
              1u);
    // The drop box is unmounted with umount(2) while the mount table shows
    // its disk's mount on the directory.
    const std::vector<std::string> unmount = messagesOf(r, {"unmountDynPartition"});
    EXPECT_EQ(std::vector<std::string>(unmount.end() - 3, unmount.end()),
              (std::vector<std::string>{"unmountDynPartition: -- umountDynPartition Entry",
                                        "unmountDynPartition: Unmounting dir -> /tmp/SECUPD",
                                        "unmountDynPartition: Umount Successful"}));
    const std::string image = r.workDir + "/usb/SECUPD.img";
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
    std::string content, error;
    ASSERT_TRUE(usbdisksim::readImageFile(image, "/input_secupd.xml", content, error)) << error;
    EXPECT_EQ(content, "<QUARN_Update/>");
}

// A drop-box mount that stays busy (a file on it held open) is given up
// after a minute of tries; its directory is left as it is, so nothing
// staged is deleted through the mount, and the detach goes on.
TEST(PartitionEndToEnd, ABusyDropBoxIsNeverEmptiedThroughItsMount) {
    simserver::RunResult r =
        runProbe("", {"create", "1048576", "attach-dropbox", "write", "/tmp/SECUPD/staged.txt", "staged", "hold",
                      "/tmp/SECUPD/staged.txt", "detach-dropbox", "ls", "/tmp/SECUPD", "cat", "/tmp/SECUPD/staged.txt"});
    SIMSERVER_RAN(r);
    EXPECT_NE(r.out.find("hold /tmp/SECUPD/staged.txt: ok\n"
                         "detach-dropbox: ok error=0\n"
                         "ls /tmp/SECUPD: SECUPD staged.txt\n"
                         "cat /tmp/SECUPD/staged.txt: staged\n"
                         "pauses: 5 1 10 1x60\n"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> unmount = messagesOf(r, {"unmountDynPartition"});
    EXPECT_EQ(count(unmount, "unmountDynPartition: Umount Error Num = 16"), 60u);
    EXPECT_EQ(unmount.back(), "unmountDynPartition: Mount directory still in use, left in place: /tmp/SECUPD");
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "usb left-mounted "),
              std::vector<std::string>{"usb left-mounted /tmp/SECUPD"});
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store detach").back(),
              "store detach static=0x0000 dynamic=0x0001");
    std::string content, error;
    ASSERT_TRUE(usbdisksim::readImageFile(r.workDir + "/usb/SECUPD.img", "/staged.txt", content, error)) << error;
    EXPECT_EQ(content, "staged");
}

TEST(PartitionEndToEnd, ADiskThatAppearsLateIsFoundInTheNextPass) {
    simserver::RunResult r = runProbe("store-disk-fault QRN022 late=2\n", {"attach", "QRN022", "cat", kPackageXml});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out.substr(r.out.find("attach")),
              "attach QRN022: ok error=0\n"
              "  mountDir=/tmp/QRN022/ mounted=/dev/secqrnupd-QRN022\n"
              "cat /tmp/QRN022/qrn022/28897/current/package.xml: <package/>\n\n"
              "pauses: 5x3 1 10\n"
              "destroyed\n");
    // The probe ends without a detach: the partition stays attached, its disk plugged in.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store-disk "),
              (std::vector<std::string>{"store-disk attach static slot=2 name=QRN022: late by 2 passes",
                                        "store-disk pass 3 QRN022 -> sda image=QRN022.img"}));
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store static slot=2 "),
              std::vector<std::string>{"store static slot=2 name=QRN022 attached=yes"});
    // Each rescan ran before its pass's disks were there.
    EXPECT_EQ(count(simserver::linesStartingWith(r.endState, "tool blockdev"), "tool blockdev --report /dev/sd*"), 3u);
    EXPECT_EQ(count(messagesOf(r, {"getDevicePath"}), "getDevicePath: Trying to find device "), 2u);
}

TEST(PartitionEndToEnd, AMountThatFailsIsTriedAgainASecondLater) {
    // The first two mounts fail and the third works. That makes three mount commands, three pauses
    // of 1 s and two log lines about a retry.
    simserver::RunResult r = runProbe("usb-mount-fail QRN022 count=2\n", {"attach", "QRN022", "cat", kPackageXml});
    SIMSERVER_RAN(r);
    EXPECT_NE(r.out.find("attach QRN022: ok error=0\n"), std::string::npos) << r.out;
    // The 5 appears once, so a failed mount does not start the disk search again.
    EXPECT_NE(r.out.find("pauses: 5 1x3 10\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(simserver::linesStartingWith(r.endState, "tool mount"),
                    "tool mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022"),
              3u);
    EXPECT_EQ(count(messagesOf(r, {"mountStatPartition"}), "mountStatPartition: Mount Failed. Re-trying"), 2u);
}

TEST(PartitionEndToEnd, AnAttachThatShowsNoDiskIsDetachedAndAttachedAgain) {
    // The first attach succeeds in the store but shows no disk; the fault does not apply to the
    // second one.
    simserver::RunResult r = runProbe("store-disk-fault QRN022 no-disk\n", {"attach", "QRN022"});
    SIMSERVER_RAN(r);
    EXPECT_NE(r.out.find("attach QRN022: ok error=0\n"), std::string::npos) << r.out;
    // Sixty passes find nothing, the second attach's first finds the disk.
    EXPECT_NE(r.out.find("pauses: 5x61 1 10\n"), std::string::npos) << r.out;
    // Both attaches name the same partition: bit 2, 0x0004, for static slot 2, and no dynamic one.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store attach"),
              std::vector<std::string>(2, "store attach static=0x0004 dynamic=0x0000"));
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store-disk ")[0],
              "store-disk attach static slot=2 name=QRN022: no disk");
    const std::vector<std::string> attach = messagesOf(r, {"AttachPartition", "mountStatPartition"});
    // These three messages, once each, trace the recovery: the search gives up without the right
    // label, the attach decides to start over, and the detach in between succeeds. Without that
    // detach the partition would still be attached when the second attach is sent.
    EXPECT_EQ(count(attach, "mountStatPartition: Correct Volume Label not found.  Partition Not Mounted"), 1u);
    EXPECT_EQ(count(attach, "AttachPartition: mountStatPartition did not succeed. Detaching partition and Retrying"), 1u);
    EXPECT_EQ(count(attach, "AttachPartition: DetachPartition succeeded"), 1u);
}

TEST(PartitionEndToEnd, ADiskOfAnotherLabelIsPassedOver) {
    // The disk appears with the label QRN023, so a search that took the first USB disk it met
    // would mount the wrong image.
    simserver::RunResult r = runProbe("store-disk-fault QRN022 label=QRN023\n", {"attach", "QRN022", "cat", kPackageXml});
    SIMSERVER_RAN(r);
    EXPECT_NE(r.out.find("cat /tmp/QRN022/qrn022/28897/current/package.xml: <package/>\n"), std::string::npos)
        << r.out;
    // The right disk takes the name sda again under a new host number. The device name therefore
    // proves nothing about the content; the label has to be compared on each disk found.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "usb plug "),
              (std::vector<std::string>{
                  "usb plug sda sg=sg0 host=1 channel=0 id=0 lun=0 label=QRN023 image=QRN022.wrong.img",
                  "usb plug sda sg=sg0 host=2 channel=0 id=0 lun=0 label=QRN022 image=QRN022.img"}));
    // The only mount is that of the right image; the wrong one was plugged in but not mounted.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "usb mounted "),
              std::vector<std::string>{"usb mounted QRN022.img on /tmp/QRN022 ro"});
}

// A link planted at the drop box's mount point by someone else is never
// mounted over, nor unmounted or removed by the detaches between the
// attempts: every attempt takes the failed-mkdir way and the attach fails;
// the link and what it points to stay as they were.
TEST(PartitionEndToEnd, ADropBoxMountPointPlantedAsALinkIsNotMountedOver) {
    simserver::RunResult r = runProbe("file elsewhere/keep.txt text=\"mine\"\n",
                                      {"create", "1048576", "link", "elsewhere", "/tmp/SECUPD", "attach-dropbox",
                                       "detach-dropbox", "delete-dropbox"});
    SIMSERVER_RAN(r);
    EXPECT_NE(r.out.find("link /tmp/SECUPD: ok\nattach-dropbox: failed error=27\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pauses: 5x5\n"), std::string::npos) << r.out;
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store attach"),
              std::vector<std::string>(5, "store attach static=0x0000 dynamic=0x0001"));
    const std::vector<std::string> mount = messagesOf(r, {"mountDynPartition"});
    EXPECT_EQ(count(mount, "mountDynPartition: mkdir failed"), 5u);
    EXPECT_EQ(count(messagesOf(r, {"unmountDynPartition"}),
                    "unmountDynPartition: /tmp/SECUPD is a link or not root's own directory: left alone"),
              7u);  // after each of the five attempts, in the attach's clean-up, and the detach
    EXPECT_TRUE(simserver::linesStartingWith(r.endState, "usb mounted ").empty());
    EXPECT_EQ(std::filesystem::read_symlink(r.workDir + "/tmp/SECUPD"), r.workDir + "/pkg/elsewhere");
    EXPECT_EQ(r.file("pkg/elsewhere/keep.txt"), "mine");
}

}  // namespace
