#include "FakeBackEnds.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "NVMEVORLLinuxAdapter.h"
#include "NVMEZELTOAdapter.h"
#include "RollbackStep.h"

namespace fakes {

namespace {

// The program built with these doubles takes its scenario from the
// environment: "updated" makes the direct back end update one drive.
State fromEnvironment() {
    // Runs once, on the first call of state(). A later reset() assigns a plain State, so the
    // environment's scenario does not survive it.
    State s;
    const char* scenario = std::getenv("NVME_FAKE_SCENARIO");
    if (scenario != nullptr && std::string(scenario) == "updated") {
        CDeviceInfo drive;
        drive.setPCIInfo(0xa54, 0x2f1, 0x1b4b, 0x1028);
        drive.setDeviceType(CDeviceInfo::PCI_DEVICE);
        drive.setStatus(DEVICE_STATUS_SUCCESS);
        drive.setErrorMsg("Firmware update is successful.");
        s.direct.records.push_back(drive);
        s.direct.updated = true;
    }
    return s;
}

// Hands out heap copies that nothing here frees. A receiver can change or delete its records
// without touching the canned ones, which serve the next call again.
void append(const std::vector<CDeviceInfo>& records, std::vector<CDeviceInfo*>& devices) {
    for (const CDeviceInfo& r : records) devices.push_back(new CDeviceInfo(r));
}

std::string workingDirectory() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

}  // namespace

// The object is never replaced, because reset() assigns into it. A reference taken earlier, such
// as the fixture's, stays valid.
State& state() {
    static State s = fromEnvironment();
    return s;
}

void reset() { state() = State(); }

}  // namespace fakes

using fakes::state;

NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter() { state().events.push_back("direct+"); }
NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter() { state().events.push_back("direct-"); }

void NVMEVORLLinuxAdapter::DiscoverVorlCtrlDevices(std::vector<CDeviceInfo*>& devices) {
    state().events.push_back("direct.discover");
    ++state().direct.discoverCalls;
    fakes::append(state().direct.records, devices);
}

int NVMEVORLLinuxAdapter::UpdateVorlCtrlDevices(std::string& payload, std::vector<CDeviceInfo*>& devices) {
    state().events.push_back("direct.update");
    ++state().direct.updateCalls;
    state().direct.payload = payload;
    fakes::append(state().direct.records, devices);
    return state().direct.updated ? 1 : 0;
}

namespace ZELTO_ATTACHED {

NVMEZELTOAdapter::NVMEZELTOAdapter() { state().events.push_back("raid+"); }
NVMEZELTOAdapter::~NVMEZELTOAdapter() { state().events.push_back("raid-"); }

bool NVMEZELTOAdapter::DiscoverZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices) {
    state().events.push_back("raid.discover");
    ++state().raid.discoverCalls;
    fakes::append(state().raid.records, devices);
    return true;
}

bool NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices, std::string& payload) {
    state().events.push_back("raid.update");
    ++state().raid.updateCalls;
    state().raid.payload = payload;
    fakes::append(state().raid.records, devices);
    return state().raid.updated;
}

}  // namespace ZELTO_ATTACHED

int runRollbackStep(const std::list<std::string>& payloadFiles, bool coldPowerCycle, bool& powerCycleAccepted) {
    fakes::Rollback& r = state().rollback;
    state().events.push_back("rollback");
    ++r.calls;
    r.coldPowerCycle = coldPowerCycle;
    r.files = payloadFiles;
    r.workingDirectory = fakes::workingDirectory();
    if (!r.documentPath.empty()) {
        std::ifstream in(r.documentPath, std::ios::binary);
        r.documentAtCall.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Leaves a trace in the working directory for runs of the whole program.
    std::ofstream("rollback_called.txt") << r.workingDirectory;
    if (coldPowerCycle) powerCycleAccepted = r.powerCycleAccepted;
    if (r.mode == fakes::Rollback::ThrowCode) throw static_cast<PIVRErrorCode>(r.code);
    if (r.mode == fakes::Rollback::ThrowOther) throw std::runtime_error("rollback failed");
    return r.code;
}
