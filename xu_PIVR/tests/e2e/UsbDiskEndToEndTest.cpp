// The simulated USB disks in the simulated server: a small program finds
// them through the SG and SCSI ioctls on the mocked nodes, links and mounts
// them through the fake mount (fusefat), reads and writes their files; the
// images stay in the work directory and are read back with mtools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FatImage.h"
#include "SimServerRun.h"

namespace {

// Runs the probe program under a scenario given as text. The time-out bounds a probe that hangs,
// for instance in a mount that never returns.
simserver::RunResult runProbe(const std::string& scenario, const std::vector<std::string>& args) {
    simserver::RunOptions options;
    options.binary = USBDISK_PROBE;
    options.timeoutSeconds = 60;
    return simserver::runScenarioText(scenario, args, options);
}

// The order of the lines matters to the tests: QRN022 is plugged first and becomes sda and sg0,
// SECUPD follows as sdb and sg1.
const char* const kDisks =
    "usb-disk QRN022 fat=16\n"
    "usb-file QRN022 /qrn022/28897/current/package.xml text=\"<package/>\\n\"\n"
    "usb-disk SECUPD size=1048576\n";

TEST(UsbDiskEndToEnd, AStaticPartitionIsFoundMountedReadOnlyAndRead) {
    simserver::RunResult r = runProbe(kDisks, {"read", "QRN022", "qrn022/28897/current/package.xml"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0") << r.err;
    // The lines follow the probe's steps in order. The read line ends in two newlines, one from
    // the file itself and one from the probe.
    EXPECT_EQ(r.out,
              "find QRN022: true /dev/sda\n"
              "system mkdir -p /tmp/QRN022: 0\n"
              "system ln -sf /dev/sda /dev/secqrnupd-QRN022: 0\n"
              "system mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022 > /dev/null 2>&1: 0\n"
              "read /tmp/QRN022/qrn022/28897/current/package.xml: <package/>\n\n"
              "write on the read-only mount: refused\n"
              "system umount /tmp/QRN022 > /dev/null 2>&1: 0\n"
              "system rm -rf /tmp/QRN022 > /dev/null 2>&1: 0\n"
              "system rm -f /dev/secqrnupd-* > /dev/null 2>&1: 0\n");
    // The IDLUN value carries the host number in its top byte, so host 1 with channel, id and lun
    // 0 reads 0x01000000 and host 2 reads 0x02000000. Both SG nodes are queried before the disk
    // nodes.
    EXPECT_EQ(r.endState,
              "violations=0\n"  // the NVMe bus's, with no controller
              "usb plug sda sg=sg0 host=1 channel=0 id=0 lun=0 label=QRN022 image=QRN022.img\n"
              "usb plug sdb sg=sg1 host=2 channel=0 id=0 lun=0 label=SECUPD image=SECUPD.img\n"
              "scsi sg0 #1 SG_EMULATED_HOST -> 1\n"
              "scsi sg0 #2 SG_GET_SCSI_ID -> host=1 channel=0 id=0 lun=0 type=0\n"
              "scsi sg1 #1 SG_EMULATED_HOST -> 1\n"
              "scsi sg1 #2 SG_GET_SCSI_ID -> host=2 channel=0 id=0 lun=0 type=0\n"
              "scsi sda #1 SCSI_IOCTL_GET_IDLUN -> 0x01000000\n"
              "scsi sda #2 SCSI_IOCTL_GET_BUS_NUMBER -> 1\n"
              "scsi sdb #1 SCSI_IOCTL_GET_IDLUN -> 0x02000000\n"
              "scsi sdb #2 SCSI_IOCTL_GET_BUS_NUMBER -> 2\n"
              "scsi violations=0\n"
              "usb mounted QRN022.img on /tmp/QRN022 ro\n"
              "tool mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022\n"
              "tool umount /tmp/QRN022\n");
    EXPECT_EQ(r.file("tmp/QRN022"), "");
    // Nothing was written into the image.
    std::vector<std::string> entries;
    std::string error;
    ASSERT_TRUE(usbdisksim::listImage(r.workDir + "/usb/QRN022.img", "/", entries, error)) << error;
    // The "::" is the drive prefix of mtools. The single entry also shows that the probe's
    // written-on-ro file did not reach the image.
    EXPECT_EQ(entries, std::vector<std::string>{"::/qrn022/"});
}

TEST(UsbDiskEndToEnd, TheDropBoxIsMountedReadWriteAndTheFileLandsInItsImage) {
    simserver::RunResult r = runProbe(kDisks, {"write", "SECUPD", "update.xml", "<update/>"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0") << r.err;
    // The probe repeats umount(2) until it fails. The second call's "Invalid argument" (EINVAL) is
    // thus the expected end of the loop and shows that the directory is no longer a mount point.
    EXPECT_EQ(r.out,
              "find SECUPD: true /dev/sdb\n"
              "system mkdir -p /tmp/SECUPD: 0\n"
              "system ln -sf /dev/sdb /dev/secqrnupd-SECUPD: 0\n"
              "system mount -n -t vfat -oshortname=mixed,rw /dev/secqrnupd-SECUPD /tmp/SECUPD: 0\n"
              "write /tmp/SECUPD/update.xml: ok\n"
              "umount /tmp/SECUPD: 0\n"
              "umount /tmp/SECUPD: Invalid argument\n"
              "system rm -rf /tmp/SECUPD > /dev/null 2>&1: 0\n"
              "system rm -f /dev/secqrnupd-* > /dev/null 2>&1: 0\n");
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "usb mounted"),
              std::vector<std::string>{"usb mounted SECUPD.img on /tmp/SECUPD rw"});
    // Only the mount appears as a tool line, since the probe unmounts with the system call here
    // and not with the umount command.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "tool "),
              std::vector<std::string>{"tool mount -n -t vfat -oshortname=mixed,rw /dev/secqrnupd-SECUPD /tmp/SECUPD"});
    std::string content, error;
    // The file is read from the image in the work directory after the run, so the check does not
    // depend on the mount.
    ASSERT_TRUE(usbdisksim::readImageFile(r.workDir + "/usb/SECUPD.img", "/update.xml", content, error)) << error;
    EXPECT_EQ(content, "<update/>");
}

TEST(UsbDiskEndToEnd, APartitionedDiskIsMountedThroughItsFirstPartition) {
    simserver::RunResult r = runProbe(
        "usb-disk QRN022 partitioned sector=4096 fat=12\n"
        "usb-file QRN022 /hello.txt text=hello\n",
        {"read", "QRN022", "hello.txt"});
    SKIP_WITHOUT_PRELOAD(r);
    // The search must give the partition node sda1, not sda, whose first bytes are the partition
    // table.
    EXPECT_EQ(simserver::linesStartingWith(r.out, "find"), std::vector<std::string>{"find QRN022: true /dev/sda1"});
    EXPECT_EQ(simserver::linesStartingWith(r.out, "read"),
              std::vector<std::string>{"read /tmp/QRN022/hello.txt: hello"});
}

TEST(UsbDiskEndToEnd, WhatTheRunLeavesBehindShowsInTheEndState) {
    // Linked and mounted, never unmounted: the runner unmounts after the run
    // and reports it, and the link stays in the program's private /dev.
    simserver::RunResult r = runProbe(kDisks + std::string("tool umount\ntool rm\n"),
                                      {"read", "QRN022", "qrn022/28897/current/package.xml"});
    SKIP_WITHOUT_PRELOAD(r);
    // The probe ignores the results of its umount and rm commands and runs to its end, so what
    // they leave shows up only in the end state.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "usb left-mounted"),
              std::vector<std::string>{"usb left-mounted /tmp/QRN022"});
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "usb dev-entry"),
              std::vector<std::string>{"usb dev-entry secqrnupd-QRN022 -> /dev/sda"});
}

TEST(UsbDiskEndToEnd, TheSearchSkipsHostDisksAndTakesOnlyTheExactLabel) {
    // Each line sets a trap for the search: a disk on a host that is not emulated, a label that
    // merely begins with SECUPD, an SG entry sg7 of its own, and an ioctl error on sg0. Only the
    // disk at sdf carries the exact label.
    simserver::RunResult r = runProbe(
        "usb-disk host label=SECUPDATE sg=sg3 not-emulated\n"
        "usb-disk other label=SECUPDATE\n"
        "usb-sg name=sg7 host=9 channel=0 id=0 lun=0\n"
        "usb-disk SECUPD sd=sdf\n"
        "usb-fail sg0 ioctl=SG_GET_SCSI_ID errno=EIO\n",
        {"find", "SECUPD"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.out,
              "system /sbin/blockdev --report /dev/sd* > /dev/null 2>&1: 0\n"
              "find SECUPD: true /dev/sdf\n");
    // The shell expands /dev/sd* before blockdev runs, so this line also lists the disk nodes that
    // exist.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "tool "),
              std::vector<std::string>{"tool blockdev --report /dev/sda /dev/sdb /dev/sdf"});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "scsi sg0"),
              (std::vector<std::string>{"scsi sg0 #1 SG_EMULATED_HOST -> 1", "scsi sg0 #2 SG_GET_SCSI_ID -> errno=EIO"}));
    // One call only: an answer of 0 to SG_EMULATED_HOST ends the interest in sg3, and its address
    // is never asked for.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "scsi sg3"),
              std::vector<std::string>{"scsi sg3 #1 SG_EMULATED_HOST -> 0"});
}

}  // namespace
