/*
 * Feeds scenario text to parseScenario and compares the filled Scenario, or the exact error text,
 * with what is written here; no program is run. Tests of good input read the parsed fields back,
 * while tables of bad input pair a short text with its one expected message. Two tests go a step
 * further: sysfsText turns the parsed controllers into device records, and writeSysfsTree lays
 * those records out as files under a scratch directory. The tests share no state, so they can run
 * alone or in any order.
 */
#include "Scenario.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

using namespace nvmesim;
using namespace simscenario;

// One text mixes package files, /tmp entries, device nodes, controller blocks and raw device
// records, so a line that ends up in the wrong list or block shows here. The bmc, store and usb
// lines have tests of their own further down.
TEST(Scenario, ParsesEveryKind) {
    Scenario s;
    std::string error;
    // The text is a raw string literal, so the parser receives the backslashes themselves: \xff
    // arrives as four characters and must come out as one byte. The other tests use ordinary
    // literals and double the backslash for the same effect.
    ASSERT_TRUE(parseScenario(R"(# a server
file package.xml from=pkg.xml
file payload/fw.bin bytes=0x10
file CA1 text=""
dir payload
tool modprobe exit=0 stdout="ok\n"
env FAKETIME=+0
node nvme0n1
node nvme7 dir
tmp-link QRN001 payload
tmp-dir SECUPD owner=1000
tmp-race QRN022 victims/QRN022
tmp-race SECUPD . owner=1001
fullfs payload
tmpfs victims/QRN022
drive nvme0
  pci 0000:3b:00.0
  ids vendor=0x144d device=0x0a54 subvendor=4136 subdevice=0x2003
  model "A \"quoted\" <model> \xff"
  serial "S1"
  firmware "12345678"
  cntlid 65535
  attr vendor "0x144D\n"
  attr address absent
  status opcode=0xe2 call=1 status=0x4001
end
vorl nvme1
  ids vendor=0x1b4b device=0x2241
  adapter subdevice=0x2151 serial="VS" version=1.0.65535.7
  bay 1 slot=3
    model "B"
end
P: /devices/platform/x
E: SUBSYSTEM=platform
)", s, error)) << error;
    // Fatal on purpose: the lines below index into the list, and a wrong count must end the test
    // before they read past its end. The other ASSERT_EQ size checks here do the same job.
    ASSERT_EQ(s.controllers.size(), 2u);
    // Controllers keep the order of their blocks in the text, so the drive is first and the vorl
    // block second.
    const ControllerConfig& d = s.controllers[0];
    EXPECT_EQ(d.kind, ControllerConfig::RootPortDrive);
    EXPECT_EQ(d.pciAddress, "0000:3b:00.0");
    EXPECT_EQ(d.drive.ids.device, 0x0a54);
    // Written in decimal in the text while its neighbours are hexadecimal: the number parser takes
    // both notations.
    EXPECT_EQ(d.drive.ids.subVendor, 4136);
    EXPECT_EQ(d.drive.model, "A \"quoted\" <model> \xff");
    // The largest value that fits 16 bits; one more is refused, as the 0x10000 case in the table
    // of mistakes shows.
    EXPECT_EQ(d.drive.cntlid, 65535);
    // An attr line has two outcomes: a text to serve, or an empty optional for "absent". An
    // attribute without an attr line is a third state, with no map entry, and at() would throw for
    // it.
    EXPECT_EQ(d.attrs.at("vendor"), std::optional<std::string>("0x144D\n"));
    EXPECT_FALSE(d.attrs.at("address").has_value());
    // The status line names call=1, so the script answers the first call of this opcode and has
    // nothing for the second.
    EXPECT_EQ(d.drive.script.lookup(0xE2, 1)->status, 0x4001);
    EXPECT_FALSE(d.drive.script.lookup(0xE2, 2).has_value());

    const ControllerConfig& v = s.controllers[1];
    EXPECT_EQ(v.kind, ControllerConfig::VorlController);
    // The block has no pci line, so the address is a default. This second controller gets
    // 0000:02:00.0, while the single nvme3 of SysfsTextOfAController gets 0000:01:00.0, so the
    // node's number does not decide it.
    EXPECT_EQ(v.pciAddress, "0000:02:00.0");
    // Two lines fill this one structure: ids before the first bay gives vendor and device, and the
    // adapter line adds the subdevice.
    EXPECT_EQ(v.vorl.adapterIds.vendor, 0x1b4b);
    EXPECT_EQ(v.vorl.adapterIds.subDevice, 0x2151);
    EXPECT_EQ(v.vorl.adapterSerial, "VS");
    // The third part of 1.0.65535.7; a field narrower than 16 bits would lose it.
    EXPECT_EQ(v.vorl.version[2], 65535);
    ASSERT_EQ(v.vorl.bays.size(), 1u);
    // Bay index and slot number are separate values. The text gives them as 1 and 3, so swapping
    // them would fail here.
    EXPECT_EQ(v.vorl.bays[0].index, 1u);
    EXPECT_EQ(v.vorl.bays[0].slot, 3);
    // After a bay line, drive keywords such as model belong to that bay. This is also why pci is
    // refused once a bay has begun.
    EXPECT_EQ(v.vorl.bays[0].drive.model, "B");

    // Three file lines and one dir line: directories share the list with files and are told apart
    // by kind, in the order of the text.
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_EQ(s.files[1].kind, PackageFile::Bytes);
    EXPECT_EQ(s.files[1].bytes, 16u);
    EXPECT_EQ(s.files[3].kind, PackageFile::Directory);
    ASSERT_EQ(s.tools.size(), 1u);
    EXPECT_EQ(s.tools[0].output, "ok\n");
    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_TRUE(s.nodes[1].directory);
    // tmp-link and tmp-dir fill the same list and only the link flag separates them. tmp-race
    // lines have their own list, which is why SECUPD may appear both as a tmp-dir and as a
    // tmp-race.
    ASSERT_EQ(s.tmpEntries.size(), 2u);
    EXPECT_TRUE(s.tmpEntries[0].link);
    EXPECT_EQ(s.tmpEntries[0].target, "payload");
    EXPECT_EQ(s.tmpEntries[1].name, "SECUPD");
    EXPECT_FALSE(s.tmpEntries[1].link);
    EXPECT_EQ(s.tmpEntries[1].owner, 1000u);
    ASSERT_EQ(s.tmpRaces.size(), 2u);
    EXPECT_EQ(s.tmpRaces[0].name, "QRN022");
    EXPECT_EQ(s.tmpRaces[0].target, "victims/QRN022");
    // No owner was given for this race, so 1000 is the default; the second race sets 1001 itself.
    // An owner of 0 is refused.
    EXPECT_EQ(s.tmpRaces[0].owner, 1000u);
    // A single dot is a valid target, although paths that climb out with ".." are refused.
    EXPECT_EQ(s.tmpRaces[1].target, ".");
    EXPECT_EQ(s.tmpRaces[1].owner, 1001u);
    // fullfs and tmpfs also share a list, with the full flag as the difference. The same directory
    // may therefore not be named by both.
    ASSERT_EQ(s.fullDirs.size(), 2u);
    EXPECT_TRUE(s.fullDirs[0].full);
    EXPECT_EQ(s.fullDirs[1].dir, "victims/QRN022");
    EXPECT_FALSE(s.fullDirs[1].full);
    EXPECT_EQ(s.env[0].first, "FAKETIME");
    // Device records outside a controller block are kept as they stand, line by line and in order,
    // with their newlines.
    EXPECT_EQ(s.rawSysfs, "P: /devices/platform/x\nE: SUBSYSTEM=platform\n");
}

TEST(Scenario, MistakesNameTheirLine) {
    // Several rows sit just past a limit: the model text has 41 bytes where 40 fit, slot 8 is one
    // above 7, and a seven-byte partition name exceeds six. Range messages quote the limit of
    // their own field, so changing a limit in the parser means changing the row too.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"drive nvme0\n", "end of scenario: controller nvme0 has no end"},
        {"drive nvme0\nmodel \"12345678901234567890123456789012345678901\"\nend\n",
         "line 2: 'model' holds at most 40 bytes"},
        {"drive nvme0\nend\ndrive nvme0\nend\n", "line 3: node nvme0 given twice"},
        {"drive ../x\nend\n", "line 1: bad node name '../x'"},
        {"file ../etc/passwd text=x\n", "line 1: '../etc/passwd' must stay inside the package"},
        {"file payload/../../x text=x\n", "line 1: 'payload/../../x' must stay inside the package"},
        {"file payload//x text=x\n", "line 1: 'payload//x' must stay inside the package"},
        {"store-copy fail-check=1\n", "line 1: 'store-copy' needs a 'store' line before it"},
        {"bmc ipmi0\nstore\nstore-copy fail-check=0\n", "line 3: copy commands are counted from 1"},
        {"bmc ipmi0\nstore\nstore-copy check\n",
         "line 3: 'store-copy' takes fail-check=N,N,..., damage=PATH and short-names"},
        {"tmp-link QRN001\n", "line 1: 'tmp-link' takes 2 arguments"},
        {"tmp-link QRN001 ../x\n", "line 1: '../x' must stay inside the package"},
        {"tmp-dir a/b\n", "line 1: bad /tmp name 'a/b'"},
        {"tmp-dir SECUPD uid=1000\n", "line 1: 'tmp-dir NAME' takes only owner=UID"},
        {"tmp-dir SECUPD\ntmp-link SECUPD x\n", "line 2: /tmp/SECUPD given twice"},
        {"tmp-race QRN001\n", "line 1: 'tmp-race' takes 2 to 3 arguments"},
        {"tmp-race QRN001 /etc\n", "line 1: '/etc' must stay inside the package"},
        {"tmp-race QRN001 x owner=0\n", "line 1: 'tmp-race NAME PATH' takes only owner=UID (not 0)"},
        {"tmp-race QRN001 x\ntmp-race QRN001 y\n", "line 2: tmp-race QRN001 given twice"},
        {"fullfs x\ntmpfs x\n", "line 2: x is given a file system of its own twice"},
        {"store-zcl current none\n", "line 1: 'store-zcl' needs a 'store' line before it"},
        {"bmc ipmi0\nstore\nstore-zcl inventory none\n",
         "line 3: 'store-zcl' takes current, history, event or dependency"},
        {"bmc ipmi0\nstore\nstore-zcl event from=x\n", "line 3: 'store-zcl QUERY' takes text=TEXT or none"},
        {"bmc ipmi0\nstore\nstore-zcl event none\nstore-zcl event text=x\n",
         "line 4: one 'store-zcl event' only"},
        {"clock speed=1\n", "line 1: 'clock' takes speed=N (2 to 1000)"},
        {"clock pace=5\n", "line 1: 'clock' takes speed=N (2 to 1000)"},
        {"drive nvme0\nids vendor=0x10000\nend\n", "line 2: '0x10000' is no number up to 65535"},
        {"drive nvme0\nstatus opcode=6\nend\n", "line 2: 'status' needs opcode= and status= or errno="},
        {"drive nvme0\nstatus opcode=6 errno=EWHAT\nend\n", "line 2: unknown errno 'EWHAT'"},
        {"drive nvme0\nbay 0 slot=1\nend\n", "line 2: unknown keyword 'bay' in a drive block"},
        {"vorl nvme0\nbay 2 slot=1\nend\n", "line 2: '2' is no number up to 1"},
        {"vorl nvme0\nbay 0 slot=1\npci 0000:01:00.0\nend\n", "line 3: 'pci' belongs before the first 'bay'"},
        {"drive nvme0\nP: /devices/x\nend\n", "line 2: umockdev records go outside controller blocks"},
        {"model \"x\n", "line 1: unterminated quote"},
        {"frobnicate\n", "line 1: unknown keyword 'frobnicate'"},
        {"bmc-step silent\n", "line 1: 'bmc-step' needs a 'bmc' line before it"},
        {"bmc ipmi0\nbmc ipmi1\n", "line 2: one 'bmc' only"},
        {"bmc ipmi0\nbmc-answer cmd=1\n", "line 2: 'bmc-answer' needs netfn= and cmd="},
        {"bmc ipmi0\nbmc-answer netfn=0x100 cmd=1\n", "line 2: '0x100' is no number up to 255"},
        {"bmc ipmi0\nbmc-step fail=EWHAT\n", "line 2: unknown errno 'EWHAT'"},
        {"bmc ipmi0\nbmc-step later\n", "line 2: 'bmc-step' takes cc=, data=, stale, silent or fail="},
        {"store\n", "line 1: 'store' needs a 'bmc' line before it"},
        {"bmc ipmi0\nstore-slot static 0 name=QRN001\n", "line 2: 'store-slot' needs a 'store' line before it"},
        {"bmc ipmi0\nstore\nstore\n", "line 3: one 'store' only"},
        {"bmc ipmi0\nstore speed=1\n", "line 2: 'store' takes type=, access=, generation= and handle="},
        {"bmc ipmi0\nstore\nstore-slot static 8 name=QRN001\n", "line 3: '8' is no number up to 7"},
        {"bmc ipmi0\nstore\nstore-slot static 0 name=QRN0001\n", "line 3: a partition name has 1 to 6 bytes"},
        {"bmc ipmi0\nstore\nstore-slot static 0 name=A\nstore-slot static 0 name=B\n",
         "line 4: slot 0 given twice"},
        {"bmc ipmi0\nstore\nstore-slot static 0 name=A blocks=3\n",
         "line 3: 'store-slot' takes name=, blocks= (dynamic) and attached"},
        {"bmc ipmi0\nstore\nstore-fault sub=3 cc=1\n", "line 3: 'store-fault' needs cmd= and what happens"},
        {"bmc ipmi0\nstore\nstore-fault cmd=0xa2 call=0 cc=1\n", "line 3: calls are counted from 1"},
        {"bmc ipmi0\nstore\nstore-fault cmd=0xa2 pending=\n", "line 3: 'pending=' takes poll statuses"},
        {"bmc ipmi0\nstore\nstore-fault cmd=0xa2 op=2 cc=1\n", "line 3: 'op=' goes with sub=0x26"},
        {"bmc ipmi0\nstore-zc 1\n", "line 2: 'store-zc' needs a 'store' line before it"},
        {"bmc ipmi0\nstore\nstore-zc\n", "line 3: 'store-zc' takes 1 arguments"},
        {"bmc ipmi0\nstore\nstore-zc 0,hash\n", "line 3: 'hash' is no number up to 255"},
        {"bmc ipmi0\nstore\nstore-stage check=\n", "line 3: an empty list of statuses"},
        {"bmc ipmi0\nstore\nstore-stage stage=0x100\n", "line 3: '0x100' is no number up to 255"},
        {"bmc ipmi0\nstore\nstore-stage gpg\n",
         "line 3: 'store-stage' takes off, probe=, methods=, match=, check=, stage= and stage-poll="},
        {"udev tool=systemd\n", "line 1: 'udev' takes tool=udevadm, tool=udevcontrol or tool=none"},
        {"udev-rule /etc/udev/98-secupdusb.rules text=x\n",
         "line 1: 'udev-rule' takes a file of /etc/udev/rules.d/, /lib/udev/rules.d/ or /run/udev/rules.d/"},
        {"udev-rule /etc/udev/rules.d/../x text=x\n",
         "line 1: 'udev-rule' takes a file of /etc/udev/rules.d/, /lib/udev/rules.d/ or /run/udev/rules.d/"},
        {"udev-rule /run/udev/rules.d/x from=y\n", "line 1: 'udev-rule PATH' takes text="},
    };
    // A new Scenario for every row matters: names left over from an earlier row would set off the
    // "given twice" checks in a later one.
    for (const Case& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(parseScenario(c.text, s, error)) << c.text;
        // Compares the whole message, not a part of it, so a second error appended to the first
        // would fail as well.
        EXPECT_EQ(error, c.error);
    }
}

// Covers the bmc line with its fixed answers and its scripted steps. Steps form an ordered list,
// so the indexes below follow the order of the bmc-step lines.
TEST(Scenario, ManagementControllerLines) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("bmc ipmi0\n"
                              "bmc-answer netfn=6 cmd=0x01 cc=0xc0 data=\"\\x20\\x00\"\n"
                              "bmc-step\n"
                              "bmc-step cc=0x07 stale\n"
                              "bmc-step silent\n"
                              "bmc-step fail=EIO\n",
                              s, error))
        << error;
    EXPECT_EQ(s.bmc.node, "ipmi0");
    ASSERT_EQ(s.bmc.answers.size(), 1u);
    EXPECT_EQ(s.bmc.answers[0].netfn, 6);
    EXPECT_EQ(s.bmc.answers[0].completionCode, 0xc0);
    // The length is passed explicitly because the data contains a zero byte; built from the bare
    // literal, the expected string would stop after the first byte.
    EXPECT_EQ(s.bmc.answers[0].data, std::string("\x20\0", 2));
    ASSERT_EQ(s.bmc.steps.size(), 4u);
    // A bare bmc-step carries no reply of its own, whereas the next one, with cc= and stale, does.
    // The reply flag keeps "nothing said" apart from a completion code of 0.
    EXPECT_FALSE(s.bmc.steps[0].reply);
    EXPECT_TRUE(s.bmc.steps[1].reply && s.bmc.steps[1].stale);
    EXPECT_EQ(s.bmc.steps[1].completionCode, 0x07);
    EXPECT_EQ(s.bmc.steps[2].kind, BmcStep::Silent);
    EXPECT_EQ(s.bmc.steps[3].kind, BmcStep::FailSend);
    // The text names the error as a word and the parser turns it into the platform's errno value;
    // unknown words such as EWHAT are refused.
    EXPECT_EQ(s.bmc.steps[3].sendErrno, EIO);
    // The node is a PTY of the testbed.
    EXPECT_EQ(s.sysfsText(), "P: /devices/virtual/ipmi/ipmi0\nN: ipmi0\nE: SUBSYSTEM=ipmi\nE: DEVNAME=/dev/ipmi0\n\n");
}

// Covers the simulated store with its slots, faults, copy script and query replies, together with
// the udev, udev-rule and clock lines.
TEST(Scenario, FlashStoreLines) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("bmc ipmi0\n"
                              "store type=1 access=2 generation=0x61 handle=0xbeef\n"
                              "store-slot static 2 name=QRN022 attached\n"
                              "store-slot dynamic 1 name=SECUPD blocks=640\n"
                              "store-sessions refuse=3 cc=0x07\n"
                              "store-fault cmd=0xa2 sub=0x03 call=2 count=0 cc=0x03\n"
                              "store-fault cmd=0xad fail=EIO\n"
                              "store-fault cmd=0xa2 sub=0x06 pending=2,2,0 cc=0xff\n"
                              "store-fault cmd=0xa2 sub=0x07 no-effect\n"
                              "store-fault cmd=0xbd silent\n"
                              "store-copy fail-check=2,3 damage=qrn022/1/current/x short-names damage=qrn022/1/current/y\n"
                              "store-zcl current text=\"<r>\\n</r>\"\n"
                              "store-zcl dependency none\n"
                              "udev tool=none\n"
                              "udev-rule /run/udev/rules.d/98-secupdusb.rules text=\"# host\\n\"\n"
                              "clock speed=20\n"
                              "file \"payload/$(touch x); y\" text=z\n",
                              s, error))
        << error;
    EXPECT_EQ(s.store.copy.failedChecks, (std::vector<unsigned>{2, 3}));
    // damage= may be repeated on one line and adds up in order, even with another word such as
    // short-names in between.
    EXPECT_EQ(s.store.copy.damaged, (std::vector<std::string>{"qrn022/1/current/x", "qrn022/1/current/y"}));
    EXPECT_TRUE(s.store.copy.shortNames);
    // Queries with a text and queries set to none are held apart. One that no line mentions, such
    // as history here, is in neither container, so it stays distinct from one told to give no
    // reply.
    EXPECT_EQ(s.store.zcl.replies, (std::map<std::string, std::string>{{"current", "<r>\n</r>"}}));
    EXPECT_EQ(s.store.zcl.noReply, std::vector<std::string>{"dependency"});
    EXPECT_EQ(s.clockSpeed, 20u);
    // The quoted name is taken literally, with its $(...), semicolon and space. Only the shape of
    // the path is restricted, so a scenario can carry names that a shell would interpret.
    EXPECT_EQ(s.files.back().dest, "payload/$(touch x); y");
    EXPECT_TRUE(s.store.present);
    EXPECT_EQ(s.store.type, 1);
    EXPECT_EQ(s.store.access, 2);
    EXPECT_EQ(s.store.generation, 0x61);
    EXPECT_EQ(s.store.handle, 0xbeef);
    ASSERT_EQ(s.store.slots.size(), 2u);
    EXPECT_FALSE(s.store.slots[0].dynamic);
    EXPECT_TRUE(s.store.slots[0].attached);
    EXPECT_EQ(s.store.slots[0].name, "QRN022");
    EXPECT_TRUE(s.store.slots[1].dynamic);
    // blocks= belongs to dynamic slots; on a static slot it is an error, as the table of mistakes
    // shows.
    EXPECT_EQ(s.store.slots[1].blocks, 640u);
    EXPECT_EQ(s.store.refuseSessions, 3u);
    EXPECT_EQ(s.store.refuseCode, 0x07);
    // Faults keep the order of their lines, and the type of each one follows from the words used:
    // cc= alone, fail=, pending=, no-effect or silent.
    ASSERT_EQ(s.store.faults.size(), 5u);
    using Kind = usbdisksim::StoreFault::Kind;
    EXPECT_EQ(s.store.faults[0].sub, 3);
    EXPECT_EQ(s.store.faults[0].call, 2u);
    // A count of 0 is accepted and kept as 0. The call number differs: it starts at 1, and call=0
    // is refused.
    EXPECT_EQ(s.store.faults[0].count, 0u);
    EXPECT_EQ(s.store.faults[0].kind, Kind::CompletionCode);
    EXPECT_EQ(s.store.faults[1].kind, Kind::FailSend);
    EXPECT_EQ(s.store.faults[1].sendErrno, EIO);
    EXPECT_EQ(s.store.faults[2].kind, Kind::Pending);
    // With pending= on the line, cc= no longer decides the kind: the fault stays Pending and holds
    // the code beside its list of poll statuses.
    EXPECT_EQ(s.store.faults[2].completionCode, 0xff);
    EXPECT_EQ(s.store.faults[2].pollStatuses, (std::vector<uint8_t>{2, 2, 0}));
    EXPECT_EQ(s.store.faults[3].kind, Kind::NoEffect);
    EXPECT_EQ(s.store.faults[4].kind, Kind::Silent);
    EXPECT_TRUE(s.udevGiven);
    EXPECT_EQ(s.udev.tool, "none");
    ASSERT_EQ(s.udev.hostRules.size(), 1u);
    // The path is split after its last slash, so the directory keeps its trailing slash and must
    // be one of the three rules directories exactly. A path like /etc/udev/rules.d/../x is
    // therefore refused.
    EXPECT_EQ(s.udev.hostRules[0].dir, "/run/udev/rules.d/");
    EXPECT_EQ(s.udev.hostRules[0].name, "98-secupdusb.rules");
    EXPECT_EQ(s.udev.hostRules[0].content, "# host\n");
}

// Covers the store-zc states and the store-stage script, including turning the stage commands off.
TEST(Scenario, StageProtocolLines) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("bmc ipmi0\n"
                              "store\n"
                              "store-zc 1,1,5\n"
                              "store-stage probe=1 methods=0x03 match=4 check=2,9,hash stage=9,2 stage-poll=2,3\n"
                              "store-fault cmd=0xa2 sub=0x26 op=0x02 count=0 cc=0x02\n"
                              "store-fault cmd=0xa9 fail=EIO\n",
                              s, error))
        << error;
    EXPECT_EQ(s.store.zcStates, (std::vector<uint8_t>{1, 1, 5}));
    const usbdisksim::StageScript& st = s.store.stage;
    EXPECT_TRUE(st.supported);
    EXPECT_EQ(st.probeStatus, 1);
    EXPECT_EQ(st.hashMethods, 3);
    EXPECT_EQ(st.matchStatus, 4);
    // The word hash is allowed among the check= numbers and becomes the marker kHashCheck, which
    // is why this list holds int while its neighbours hold uint8_t. A store-zc list refuses the
    // same word.
    EXPECT_EQ(st.checkPolls, (std::vector<int>{2, 9, usbdisksim::StageScript::kHashCheck}));
    // stage= and stage-poll= fill separate lists, the replies to the command itself and those to
    // later polls. The values differ so that a mix-up shows.
    EXPECT_EQ(st.stageReplies, (std::vector<uint8_t>{9, 2}));
    EXPECT_EQ(st.stagePolls, (std::vector<uint8_t>{2, 3}));
    ASSERT_EQ(s.store.faults.size(), 2u);
    // op= narrows a fault to one operation and is accepted only together with sub=0x26.
    EXPECT_EQ(s.store.faults[0].op, 2);
    EXPECT_EQ(s.store.faults[1].cmd, 0xa9);

    // A second Scenario, so that nothing parsed above can hide a wrong default. It also shows that
    // zcStates stays empty without a store-zc line.
    Scenario older;
    ASSERT_TRUE(parseScenario("bmc ipmi0\nstore\nstore-stage off\n", older, error)) << error;
    EXPECT_FALSE(older.store.stage.supported);
    EXPECT_TRUE(older.store.zcStates.empty());
}

// Covers the disk images behind the store's partitions and the faults that strike when such a
// partition is attached.
TEST(Scenario, StoreDiskLines) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("bmc ipmi0\n"
                              "store\n"
                              "store-image QRN022 fat=16 partitioned\n"
                              "store-file QRN022 /qrn022/28897/current/package.xml text=\"<p/>\"\n"
                              "store-disk-fault QRN022 late=3\n"
                              "store-disk-fault QRN022 label=QRN023 attach=2 count=0\n"
                              "store-disk-fault SECUPD no-disk\n",
                              s, error))
        << error;
    ASSERT_EQ(s.storeDisks.images.size(), 1u);
    const UsbDiskConfig& q = s.storeDisks.images[0];
    EXPECT_EQ(q.name, "QRN022");
    // No label= was given, so the label is taken from the partition's name.
    EXPECT_EQ(q.label, "QRN022");
    EXPECT_EQ(q.fatBits, 16u);
    EXPECT_TRUE(q.partitioned);
    ASSERT_EQ(q.files.size(), 1u);
    EXPECT_EQ(q.files[0].path, "/qrn022/28897/current/package.xml");
    ASSERT_EQ(s.storeDisks.faults.size(), 3u);
    EXPECT_EQ(s.storeDisks.faults[0].kind, "late");
    EXPECT_EQ(s.storeDisks.faults[0].passes, 3u);
    // Neither attach= nor count= was given: the defaults are the first attach and one time. The
    // next fault sets 2 and 0, which shows that 0 is kept and not replaced by the default.
    EXPECT_EQ(s.storeDisks.faults[0].attach, 1u);
    EXPECT_EQ(s.storeDisks.faults[0].count, 1u);
    EXPECT_EQ(s.storeDisks.faults[1].kind, "label");
    EXPECT_EQ(s.storeDisks.faults[1].label, "QRN023");
    EXPECT_EQ(s.storeDisks.faults[1].attach, 2u);
    EXPECT_EQ(s.storeDisks.faults[1].count, 0u);
    EXPECT_EQ(s.storeDisks.faults[2].kind, "no-disk");

    const char* const store = "bmc ipmi0\nstore\n";
    const struct {
        const char* text;
        const char* error;
    } mistakes[] = {
        {"store-image QRN022\n", "line 1: 'store-image' needs a 'store' line before it"},
        {"store-image\n", "line 3: 'store-image' takes a partition name"},
        {"store-image QRN0222\n", "line 3: bad partition name 'QRN0222'"},
        {"store-image QRN.22\n", "line 3: bad partition name 'QRN.22'"},
        {"usb-disk QRN022\nstore-image QRN022\n", "line 4: an image QRN022 is given twice"},
        {"store-image QRN022 glossy\n", "line 3: 'store-image' takes label=, fat=, sector=, size=, from=, sd=, sg=, "
                                        "host=, channel=, id=, lun=, partitioned and not-emulated"},
        {"store-file QRN022 /x text=y\n", "line 3: no store-image QRN022 before this line"},
        {"store-disk-fault QRN022\n", "line 3: 'store-disk-fault' needs no-disk, label= or late="},
        {"store-disk-fault QRN022 late=2 attach=0\n", "line 3: attaches are counted from 1"},
        {"store-disk-fault QRN022 label=\n", "line 3: label= takes a FAT label of 1 to 11 plain characters"},
        {"store-disk-fault QRN022 twice\n",
         "line 3: 'store-disk-fault NAME' takes no-disk, label=, late=, attach= and count="},
    };
    for (const auto& m : mistakes) {
        Scenario bad;
        const std::string text = std::string(m.text).compare(0, 12, "store-image ") == 0 &&
                                         std::string(m.error).compare(0, 7, "line 1:") == 0
                                     ? std::string(m.text)
                                     : store + std::string(m.text);
        EXPECT_FALSE(parseScenario(text, bad, error)) << m.text;
        EXPECT_EQ(error, m.error);
    }
}

// Pins the device records written for one drive: a PCI device and, below it, its nvme node.
TEST(Scenario, SysfsTextOfAController) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("drive nvme3\n ids vendor=0x144d device=0xa54\n attr subsystem_device absent\n"
                              " attr class \"a\\\\b\\x01\"\nend\n",
                              s, error))
        << error;
    // The id 0xa54 comes out padded as 0x0a54, the unset subsystem_vendor as 0x0000, and the
    // absent subsystem_device has no line at all. The class text decodes to a, backslash, b and
    // byte 1, written in hexadecimal as 615C6201 on an H: line. The device link climbs three
    // levels from nvme3, past nvme and 0000:01:00.0 to pci0000:00, and then names the PCI device
    // again.
    EXPECT_EQ(s.sysfsText(),
              "P: /devices/pci0000:00/0000:01:00.0\n"
              "E: SUBSYSTEM=pci\n"
              "E: PCI_SLOT_NAME=0000:01:00.0\n"
              "A: vendor=0x144d\\n\n"
              "A: device=0x0a54\\n\n"
              "A: subsystem_vendor=0x0000\\n\n"
              "H: class=615C6201\n"
              "\n"
              "P: /devices/pci0000:00/0000:01:00.0/nvme/nvme3\n"
              "E: SUBSYSTEM=nvme\n"
              "E: DEVNAME=/dev/nvme3\n"
              "A: address=0000:01:00.0\\n\n"
              "L: device=../../../0000:01:00.0\n"
              "\n");
}

// Takes the same records one step further, to real files, so that code reading sysfs can be tested
// without a simulated device tree from outside the process.
TEST(Scenario, SysfsTreeForInProcessTests) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("drive nvme0\n ids vendor=0x144d\n attr device \"a\\\\b\"\nend\n", s, error));
    testsupport::ScratchDir dir;
    ASSERT_TRUE(writeSysfsTree(s.sysfsText(), dir.path(), error)) << error;
    // The paths below are written as on a real host; dropping the leading slash makes them
    // relative to the scratch directory.
    auto read = [&](const std::string& path) { return dir.read(path.substr(1)); };
    EXPECT_EQ(read("/sys/class/nvme/nvme0/address"), "0000:01:00.0\n");
    EXPECT_EQ(read("/sys/bus/pci/devices/0000:01:00.0/vendor"), "0x144d\n");
    // The attr line replaces the value that the ids would give. Its backslash must survive the
    // trip through the records, and no newline is added, unlike for the vendor value.
    EXPECT_EQ(read("/sys/bus/pci/devices/0000:01:00.0/device"), "a\\b");
    // Reads the vendor again by way of the node's device link, so it fails if the link is missing
    // or points to the wrong place.
    EXPECT_EQ(read("/sys/class/nvme/nvme0/device/vendor"), "0x144d\n");
}

// Files given by bytes=N get this content. A shorter pattern is the beginning of a longer one,
// shown here for 8 and 4096 bytes, and it is not all zeros, so it can be told from a file that was
// only extended.
TEST(Scenario, PatternBytesAreStable) {
    EXPECT_EQ(patternBytes(0), "");
    EXPECT_EQ(patternBytes(4096).substr(0, 8), patternBytes(8));
    EXPECT_NE(patternBytes(8), std::string(8, '\0'));
}

// Covers disks that are present without a store, lone sg nodes, failing ioctls, and mounts that
// fail or bring a signal.
TEST(Scenario, UsbDiskLines) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario("usb-disk QRN022 fat=32 sector=4096 partitioned host=3 lun=1 sd=sdc sg=sg5\n"
                              "usb-file QRN022 /qrn022/28897/current/package.xml text=\"<p/>\"\n"
                              "usb-file QRN022 /big.bin bytes=100\n"
                              "usb-disk host label=SECUPDATE sg=none not-emulated size=2097152 from=host.img\n"
                              "usb-sg name=sg9 host=4 not-emulated\n"
                              "usb-fail sg5 ioctl=SG_GET_SCSI_ID errno=EIO\n"
                              "usb-fail sdc ioctl=0x5386 errno=ENOTTY\n"
                              "usb-mount-fail QRN022\n"
                              "usb-mount-fail SECUPD count=0\n"
                              "usb-mount-signal SECUPD signal=TERM\n"
                              "usb-mount-signal QRN022 signal=KILL mount=2\n",
                              s, error))
        << error;
    ASSERT_EQ(s.usb.mountSignals.size(), 2u);
    EXPECT_EQ(s.usb.mountSignals[0].name, "SECUPD");
    EXPECT_EQ(s.usb.mountSignals[0].signal, "TERM");
    // Without mount= the signal comes at the first mount of that image; the second entry asks for
    // mount 2.
    EXPECT_EQ(s.usb.mountSignals[0].mount, 1u);
    EXPECT_EQ(s.usb.mountSignals[1].signal, "KILL");
    EXPECT_EQ(s.usb.mountSignals[1].mount, 2u);
    ASSERT_EQ(s.usb.mountFails.size(), 2u);
    EXPECT_EQ(s.usb.mountFails[0].name, "QRN022");
    EXPECT_EQ(s.usb.mountFails[0].count, 1u);
    // As with the store faults, 0 is a value of its own and is kept, while a line without count=
    // gets 1.
    EXPECT_EQ(s.usb.mountFails[1].count, 0u);
    ASSERT_EQ(s.usb.disks.size(), 2u);
    const UsbDiskConfig& q = s.usb.disks[0];
    EXPECT_EQ(q.label, "QRN022");
    EXPECT_EQ(q.fatBits, 32u);
    EXPECT_EQ(q.sectorSize, 4096u);
    // hasAddress is never written in the text: giving host= and lun= sets it. An sg node and
    // emulation are on unless sg=none or not-emulated says otherwise.
    EXPECT_TRUE(q.partitioned && q.hasAddress && q.sgNode && q.emulated);
    EXPECT_EQ(q.host, 3);
    EXPECT_EQ(q.lun, 1);
    EXPECT_EQ(q.sdName, "sdc");
    EXPECT_EQ(q.sgName, "sg5");
    ASSERT_EQ(q.files.size(), 2u);
    EXPECT_EQ(q.files[0].value, "<p/>");
    EXPECT_EQ(q.files[1].kind, PackageFile::Bytes);
    const UsbDiskConfig& h = s.usb.disks[1];
    // Here "host" is the image's name, not the host= address key, and the label given replaces the
    // one that would come from the name.
    EXPECT_EQ(h.label, "SECUPDATE");
    EXPECT_FALSE(h.sgNode || h.emulated || h.hasAddress);
    // Sizes must be whole KiB: 2097152 is 2048 times 1024 and passes, while 1000 is refused in the
    // table below.
    EXPECT_EQ(h.bytes, 2097152u);
    EXPECT_EQ(h.from, "host.img");
    // A usb-sg line makes a node without a disk, so it has its own list and does not add to the
    // two disks.
    ASSERT_EQ(s.usb.sgNodes.size(), 1u);
    EXPECT_EQ(s.usb.sgNodes[0].name, "sg9");
    EXPECT_FALSE(s.usb.sgNodes[0].emulated);
    ASSERT_EQ(s.usb.faults.size(), 2u);
    // The request may be given by name or by number: SG_GET_SCSI_ID becomes 0x2276, and the next
    // line's 0x5386 is taken as written.
    EXPECT_EQ(s.usb.faults[0].request, 0x2276u);
    EXPECT_EQ(s.usb.faults[0].err, EIO);
    EXPECT_EQ(s.usb.faults[1].request, 0x5386u);

    const struct {
        const char* text;
        const char* error;
    } mistakes[] = {
        {"usb-disk\n", "line 1: 'usb-disk' takes a name"},
        {"usb-disk a\nusb-disk a\n", "line 2: an image a is given twice"},
        {"usb-disk a label=TWELVECHARSX\n", "line 1: a FAT label holds at most 11 bytes"},
        {"usb-disk a fat=8\n", "line 1: fat= takes 12, 16 or 32"},
        {"usb-disk a size=1000\n", "line 1: size= takes whole KiB"},
        {"usb-disk a sd=hda\n", "line 1: 'hda' is no sd node name"},
        {"usb-disk a host=256\n", "line 1: '256' is no number up to 255"},
        {"usb-disk a shiny\n", "line 1: 'usb-disk' takes label=, fat=, sector=, size=, from=, sd=, sg=, host=, "
                               "channel=, id=, lun=, partitioned and not-emulated"},
        {"usb-file a /x text=y\n", "line 1: no usb-disk a before this line"},
        {"usb-disk a\nusb-file a ../x text=y\n", "line 2: '../x' must be an absolute path inside the image"},
        {"usb-disk a\nusb-file a /x size=1\n", "line 2: 'usb-file NAME PATH' takes text=, from= or bytes="},
        {"usb-sg name=sd1\n", "line 1: 'sd1' is no sg node name"},
        {"usb-fail sg0 errno=EIO\n", "line 1: 'usb-fail' takes 3 arguments"},
        {"usb-fail sg0 ioctl=SG_GET_SCSI_ID errno=EWHAT\n", "line 1: unknown errno 'EWHAT'"},
        {"usb-fail sg0 open errno=EIO\n", "line 1: 'usb-fail NODE' takes ioctl= and errno="},
        {"usb-mount-fail SECUPD.2\n", "line 1: bad image name 'SECUPD.2'"},
        {"usb-mount-fail SECUPD times=2\n", "line 1: 'usb-mount-fail NAME' takes count="},
        {"usb-mount-signal SECUPD\n", "line 1: 'usb-mount-signal' takes 2 to 3 arguments"},
        {"usb-mount-signal SECUPD signal=TERM mount=0\n", "line 1: mounts are counted from 1"},
        {"usb-mount-signal SECUPD signal=USR1\n",
         "line 1: 'usb-mount-signal NAME' takes signal=TERM, HUP, INT or KILL"},
        {"usb-mount-signal SECUPD.2 signal=TERM\n", "line 1: bad image name 'SECUPD.2'"},
        {"usb-mount-signal SECUPD signal=TERM\nusb-mount-signal SECUPD signal=HUP\n",
         "line 2: a signal at the mount of SECUPD is given twice"},
    };
    // The error string is reused from row to row, but the Scenario is new, so disks and signals of
    // one row cannot count as duplicates in the next.
    for (const auto& m : mistakes) {
        Scenario bad;
        EXPECT_FALSE(parseScenario(m.text, bad, error)) << m.text;
        EXPECT_EQ(error, m.error);
    }
}
