// The flash-store access object of the management controller: the one object
// through which the program talks to the controller's flash store. Its
// operations report failure by storing a PIVRErrorCode as the last error and
// returning false (or their own failure value); only 65 and 70 are thrown on.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "CfgEntry.h"
#include "PIVRErrorCode.h"
#include "SessionHandle.h"

struct _xmlNode;

class secureQuarn {
public:
    // --- life and log ------------------------------------------------------
    /// Starts the IPMI library, reads the store type, detects the operating
    /// system and installs the udev rules; opens no session and throws
    /// nothing: the outcome is left in m_lastError and m_initDone.
    secureQuarn();
    /// Ends the session, releases the IPMI library, removes the udev rules,
    /// unloads the USB storage module when this program loaded it and closes
    /// the debug log this object opened.
    virtual ~secureQuarn();

    /// Second stage: reads the server generation, opens a session and
    /// detaches every partition; 1 when ready (or on GenKet), else 0.
    int secureQuarnInit();
    /// Starts the IPMI library and reads the store type; true when ready.
    bool secureQuarnInitIPMI();
    /// Runs the OS detection; true on ESXi.
    bool isESXiOS();
    /// Arms the controller reset of the destructor.
    void setRestart();
    /// Makes code the last error.
    void storeErrorInfo(unsigned char code);
    /// The last error.
    unsigned char getPIVRError();
    /// The value with its two bytes exchanged.
    static unsigned short swapBytes(unsigned short value);
    /// True when the package's component id is "28897".
    bool byPassRecoveryState();
    /// The text read as a hexadecimal number; 0 when empty or unreadable.
    int Ascii2Hex(std::string text);
    /// A stop signal (SIGTERM, SIGHUP) noticed during the object's life:
    /// unmounts, removes the partition links, detaches, deletes the drop
    /// box, releases what the object holds (releaseAll: session ended,
    /// installed rule files removed) and ends the process by that signal.
    [[noreturn]] void stopOnSignal(int signal);
    /// The destructor's clean-up, which a stop runs too: ends the session,
    /// resets the controller when setRestart asked for it, releases the IPMI
    /// library, removes the udev rules, unloads the USB storage module when
    /// this program loaded it and closes the debug log this object opened.
    void releaseAll();

    // --- vendor command transport -----------------------------------------
    /// Sends flash-store sub-command sub through record (IPMIReqBuf, session
    /// handle and operands already in bytes 3 onward), takes a new session
    /// handle from the reply, polls a pending command; 0 success, else 1 or 2.
    unsigned char IPMIRequest(unsigned char sub, void* record, unsigned short requestLength,
                              unsigned short responseLength);
    /// Polls the status of pending sub-command sub at most maxPolls times,
    /// a second apart; true when it ended with status 0.
    bool PollQuarnCmdComplete(int maxPolls, unsigned char sub);

    // --- sessions, store presence and server generation -------------------
    /// True while a session is open; else stores PIVR_NOSESSION.
    bool IsSessionActive();
    /// Opens a session (sub-command 0x00); true when it opened.
    bool BeginQuarnSession(unsigned short timeout);
    /// Opens a session (sub-command 0x12); true when it opened or was open.
    bool BeginQuarnSessionExtended(unsigned short timeout);
    /// Ends the session and zeroes the session record; true when it ended.
    bool EndQuarnSession();
    /// The store type, 0 (none) to 3; 0 with PIVR_NOQUARNPRESENT when the
    /// query failed.
    int GetQuarnType();
    /// The store type read at construction, without a request.
    int IsQuarnPresent();
    /// Whether the store may be used.
    bool IsQuarnEnabled();
    /// The server generation (cached once read); 0 when it cannot be read.
    int GetSystemGeneration();
    /// Sets a controller state flag; 0 success, 1 failure.
    int setStateFlag(unsigned char flag);
    /// Asks the controller for a cold power cycle (state flag 5); 0 when it
    /// accepted, -1 when it refused.
    int regPowerCycle();
    /// Sends the controller-model query; the sender's result.
    short iSGenRomVarnik();
    /// Whether the controller supports the dependency check: 1, 0, or -1
    /// when the query could not be sent.
    int isDepCheckSupported();

    // --- controller log queries and dependency check --------------------------
    /// Asks the controller for its current, history or event records (modes
    /// 12 to 14) through the drop box and appends its reply file's text to
    /// reply; true when the reply was read and the drop box deleted.
    bool QueryZCL(std::stringstream& reply, exmlMode mode);
    /// Hands package.xml to the controller for its dependency check (mode 15);
    /// true when the controller does not check dependencies or reported
    /// success, else false with the reply (without its XML declaration)
    /// appended to reply. Throws PIVR_USBPOLICYBLOCKED on.
    bool doDepCheck(std::stringstream& reply, exmlMode mode);
    /// The number of power supplies; 0, or -1 when the query failed.
    int getPSCount(int& count);
    /// Id, version and flag of one power supply; 0, or -1 when the query failed.
    int getPSUVersion(unsigned char psu, unsigned int& id, std::string& version, unsigned int& flag);

    // --- partition table ----------------------------------------------------
    /// Queries the slot bitmaps; the static one (natural order), the stored
    /// one when the query failed, 0 without a session.
    unsigned short getPartIndexInfo();
    /// The same query; the dynamic bitmap.
    unsigned short getDynPartIndexInfo();
    /// Records which partition sits in each set static slot (bits 0 to 7);
    /// false only without a session.
    bool getPartInfo(unsigned short staticBits);
    /// Records the lowest set dynamic slot (bits 0 to 7) in the drop-box row;
    /// false only without a session.
    bool getDynPartInfo(unsigned short dynBits);
    /// Deletes the first dynamic partition among dynBits named name (any
    /// case); false only without a session.
    bool deleteDynPartWithName(const unsigned short& dynBits, const std::string& name);
    /// The partition number in characters 4 to 6 of name; 0 when there is none.
    int getPartIndex(std::string name);

    // --- attach, detach and the drop box -------------------------------------
    /// Attaches the slots of both masks (wire order) and mounts them; throws
    /// PIVR_USBBLOCKLISTED and PIVR_USBPOLICYBLOCKED on.
    bool AttachPartition(unsigned short staticMask, unsigned short dynMask, unsigned short row);
    /// Unmounts, detaches the slots of both masks (wire order) and cleans up
    /// the host's view; true when the controller detached them.
    bool DetachPartition(unsigned short staticMask, unsigned short dynMask, unsigned short row, bool logErrors);
    /// Detaches every static and dynamic slot.
    void DetachAll();
    /// Detaches again every static partition a refused detach left attached
    /// (its row keeps its mount directory until a detach succeeds).
    void detachStaticLeftAttached();
    /// Attaches and mounts the static partition of a row; throws 65 and 70 on.
    bool AttachQuarnPartition(unsigned short row);
    /// The same for the partition a name numbers.
    bool AttachQuarnPartition(std::string name);
    /// Unmounts and detaches the static partition of a row.
    bool DetachQuarnPartition(unsigned short row);
    /// The same for the partition a name numbers.
    bool DetachQuarnPartition(std::string name);
    /// Creates the drop box of at least sizeBytes; *grantedBytes its size,
    /// 0 on failure; throws 70 on.
    bool CreateDropBox(const char* name, unsigned int sizeBytes, unsigned int* grantedBytes);
    /// Deletes the dynamic partition of slotBit (natural order), or the drop
    /// box of row 0 when slotBit is 0; true when the controller deleted it.
    bool DeleteDropBox(unsigned short slotBit);
    /// After a detach on VMware ESX hosts: removes the disk's SCSI entry (ESX
    /// 3) or rescans every adapter (ESX 4); nothing elsewhere.
    void ESX_RemoveEntries(unsigned short staticMask, unsigned short dynMask, unsigned short row);
    /// After a detach on ESXi: rescans until the drop-box volume is gone (at
    /// most 5 tries, 2 s apart).
    void CleanMountedPartition();
    /// *dir := the mount directory of name, with a trailing "/"; true.
    bool getPartDrive(std::string name, std::string* dir);
    /// Writes the mount directory of name into out (1024 bytes); true.
    bool getDynPartDrive(const char* name, char* out);
    /// Attaches, examines and detaches a row; nothing calls it.
    void LxGetVolNameInfo(unsigned short row, const char* name);

    // --- operating system and mounting ---------------------------------------
    /// Detects the host type into m_osType unless it is set; false only when
    /// the process could not become root.
    bool getLinuxOSVer();
    /// The disk (or its first partition) labelled name after repeated scans;
    /// on ESXi the volume directory; empty when not found.
    std::string getDevicePath(std::string& name);
    /// Finds, links and mounts static partition name read-only.
    bool mountStatPartition(std::string name);
    /// Finds, links and mounts the drop box read-write (ESXi: finds it).
    bool mountDynPartition();
    /// Unmounts static partition name and removes its directory and every
    /// partition link; false when the detection failed.
    bool unmountStatPartition(std::string name);
    /// Unmounts the drop box and removes its directory and every partition
    /// link; false when the detection failed or it stayed busy.
    bool unmountDynPartition();
    /// True when the sg module is loaded; nothing calls it.
    bool isSGDriverLoaded();
    /// 1 monolithic, 0 modular controller, -1 no answer; nothing calls it.
    int isMonolithic();

    // --- udev rules and hal daemon --------------------------------------------
    /// Copies the package's udev rule files into the rule directories and
    /// reloads udev (stops the hal daemon on SUSE); true when installed.
    bool udevhalInstall();
    /// Removes the rule files it installed and reloads udev; true.
    bool udevhalUninstall();
    /// Asks udev to reload its rules; false when no shell could be started.
    bool RestartUdevRules();
    /// Copies file into dir and makes it mode 755, unless dir already holds
    /// an entry of that name: byte for byte the package's file (a killed
    /// run's copy, taken as installed) or the host's (kept); true then.
    /// False when dir is missing, the package's file is no regular file or
    /// no shell could be started.
    bool CopyFile(const std::string& file, const std::string& dir);
    /// Notes a rule file as installed by this object.
    void recordInstalled(const std::string& target);
    /// Removes from dir the package's rule files this object put there.
    void removeInstalledRules(const std::string& dir);
    /// True when the hal daemon reports itself running.
    bool IsHalDaemonRunning();
    /// Starts the hal daemon; false when no shell could be started.
    bool StartHalDaemon();
    /// Stops the hal daemon; false when no shell could be started.
    bool StopHalDaemon();

    // --- package component id -------------------------------------------------
    /// The lowest componentID of package.xml's supported devices into out;
    /// false with PIVR_NOCOMPONENTID when there is none.
    bool get_comp_id(std::string& out);

    // --- copy list and control file ---------------------------------------------
    /// Opens an empty copy list (entries of the last one dropped); false with
    /// PIVR_COPYALREADYOPEN while one is open.
    bool StartCopyFile();
    /// Checks one operation, examines its source, takes its digest and
    /// appends it to the open list; true when queued or already queued.
    bool AddFile(std::string source, std::string destination, exmlMode mode, digestType digest);
    /// Older form for a filecopy with the source's MD5 (the flag is ignored);
    /// true when queued or already queued.
    bool AddFile(std::string source, std::string destination, bool flag);
    /// Closes the copy list, whose entries stay; true.
    bool EndCopyFile();
    /// Appends the deletion of a flash-store file without any check; true.
    bool DeleteQuarnFile(std::string path);
    /// The partition getPartIndex reads from path's first component (all of
    /// path when it holds no "/"); 0 when it names none.
    uint16_t partitionOfPath(const std::string& path);
    /// Writes the control file's header into stream.
    void AddCfgHdr(std::ostream& stream);
    /// Writes one File element of entry into stream (mountDir is not used;
    /// useSource: the Source text is the entry's source, not derived from its
    /// destination); false when it could not be composed.
    bool AddCfgEntry(std::ostream& stream, cfgEntry entry, std::string mountDir, bool useSource);
    /// Writes the control file's footer into stream.
    void AddCfgFtr(std::ostream& stream);

    // --- rollback folders and the copy without hand-over ------------------------
    /// Prepares the component's folders in QRN022 for the older method's list
    /// and queues their entries; true when ready. Throws 65 and 70 on.
    bool AttachAndCompare(bool& sameVersion);
    /// fresh := neither "current" nor "previous" is in listing.
    void IsFreshInstall(const std::vector<std::string>& listing, bool& fresh);
    /// Queues the making of "previous" and "current" of a fresh install;
    /// false when it is none or an entry was refused.
    bool MakeFreshInstall();
    /// sameVersion := the package stored in "current" below mountDir has the
    /// package's own vendor version (any case); a "current" whose description
    /// is missing or cannot be read holds none (m_currentIncomplete). False
    /// when "current" or the package's own description could not be read.
    bool compareVendorVersion(const std::string& mountDir, bool& sameVersion);
    /// The vendorVersion of the SoftwareComponent root of file into out (empty
    /// when it has none); false with PIVR_NOCOMPONENTID when unreadable.
    bool getVendorVersion(const std::string& file, std::string& out);
    /// Queues the deletion of everything in "current" and the making of a
    /// missing "previous"; false when a folder could not be listed or an
    /// entry was refused.
    bool ReplaceCurrentFolder(std::string& mountDir);
    /// The names in folder path ("\" read as "/"), in the file system's
    /// order; false with PIVR_INTERNALERROR when it cannot be opened.
    bool system_specific_list_dir(std::string path, std::vector<std::string>& out);
    /// Per-file form of the preparation: the first call after StartCopyFile
    /// prepares the folders and queues the rotation and package.xml itself;
    /// every call queues the payload file. Nothing calls it.
    bool AddNFile(std::string payloadPath);
    /// Fills the drop box and writes its control file without telling the
    /// controller; true when every pass was written and the drop box detached.
    bool copyPayloadtoDynamicPartition();

    // --- staging -----------------------------------------------------------------
    /// Adds to size the drop box the copy list needs: the file copies'
    /// sizes (modulo 2^32), at least 64 KiB, else in whole 32 KiB, plus eps
    /// (five times when the list begins with a signed archive).
    void CalculateAndAdjustPayloadSize(unsigned& size);
    /// Fills one pass of the older method from copy-list index next into the
    /// drop box mounted at mountDir, a File element per handled entry into
    /// stream; next is where the following pass starts. False when it failed.
    bool populateDynPart(std::string mountDir, std::ostream& stream, unsigned long& next, unsigned long capacity);
    /// The same for the newer method (files and folders only; the folders
    /// get no element).
    bool populateDynPartGenRomPlus(std::string mountDir, std::ostream& stream, unsigned long& next,
                                   unsigned long capacity);
    /// Older method: stages the copy list through the drop box pass by pass,
    /// has the controller carry out each pass and, with readBack, verifies
    /// the copies; true when all of it succeeded.
    bool CompleteCopyFile(bool readBack = true);
    /// Newer method: fills the drop box in one pass, writes the control file
    /// and has the controller check its hash (not under DIGEST_GPG), detaches
    /// it; true when the drop box was filled and detached and the controller
    /// took the hash.
    bool CompleteCopyFileGenRomPlus(digestType digest);

    // --- older copy command and copy verification ------------------------------
    /// Hands the detached drop box to the controller with the control file's
    /// MD5 (its first 32 characters); true when the controller accepted the
    /// hash's last part, that is carried out the control file.
    bool SecureQuarnCopy(sessionHandle session, std::string hash, unsigned short value);
    /// Compares the MD5 of every copied file in the target partition with
    /// the copy list's; true when all matched. Throws PIVR_USBPOLICYBLOCKED on.
    bool VerifyCopyFiles();
    /// Sends hash in parts of ten characters (sub-command 0x26); true when the
    /// last part was accepted.
    bool SendHashPart(sessionHandle session, std::string hash);
    /// Deletes the drop box of row 0; DeleteDropBox's result.
    bool deleteDynamicPartition();

    // --- earlier secure-update exchange and signed unzip ----------------------
    /// BeginSecureUpdate (0x20) for a drop box of sizeBytes; true when the
    /// controller accepted it, after which it shows the drop box itself.
    bool beginSecureUpdate(sessionHandle session, uint32_t sizeBytes);
    /// ProcessSecureUpdate (0x22) with the control file's MD5 (32
    /// hexadecimal characters); true when the controller accepted it.
    bool processSecureUpdate(sessionHandle session, std::string md5Text);
    /// EndSecureUpdate (0x23); true when the controller accepted it.
    bool endSecureUpdate(sessionHandle session);
    /// Fills the mounted drop box with the signed archive of the copy list's
    /// first entry, its signature and package.xml, and appends the entry's
    /// File element to stream; false when a step failed.
    bool populateDynPart(std::ostringstream* stream);
    /// Hands the signed archive of the copy list's first entry to the
    /// controller through the secure-update exchange; true when the
    /// controller accepted all three commands.
    bool CompleteSignedUnzip();

    // --- single-command stage-and-update protocol ------------------------------
    /// Asks the controller whether it takes the single-command protocol;
    /// true only when it answered with completion code and status 0.
    bool checkIfGenRomPlusIPMISupported();
    /// The hash method the controller asks for: GPG, else SHA-256; DIGEST_MD5
    /// when the question failed.
    digestType QuerySupportedSecurtyMethod();
    /// The state of the controller's ZC service: 0 ready (also an unknown
    /// state), 1 not ready, 2 reloading, 3 disabled, 4 recovering, 5 in use;
    /// -1 when the query could not be sent.
    int pollForZCStatus();
    /// Sends the control file's hash to the controller in parts of ten
    /// characters after a header; true when the last part was accepted.
    bool SecureQuarnCopyGenRomPlus(sessionHandle session, std::string hash, digestType digest);
    /// Polls the controller's check of the hash or of a pending stage command
    /// (at most 3000 rounds, 2 s after each pending one); 0 success, 1 staged
    /// with a reboot required, -1 failure or time-out.
    int pollForStatus();
    /// Tells the controller to stage (or stage and update) the drop box's
    /// package, with the GPG flag under DIGEST_GPG; true when it did.
    bool sendIPMICommandToStageAndUpdate(bool stageAndUpdate, digestType digest);
    /// Requests a virtual AC reset through the stage-and-update command; true
    /// when the controller accepted it. Nothing calls it.
    bool StagevACResetRequestSIPMI();

    // --- data, in this order ---------------------------------------------------
    uint32_t m_errorStage;
    sessionHandle m_sessionHandle;
    std::vector<cfgEntry> m_cfgEntries;
    int m_copyState;
    unsigned char m_lastError;
    unsigned char m_errorDetail;
    uint32_t m_quarnType;
    int m_cfgOrder;
    std::string m_mountedDevice;
    int m_osType;
    uint32_t m_restart;
    uint32_t m_firstFileAdded;
    std::string m_componentId;
    uint32_t m_maxDropBoxSize;
    bool m_freshInstall;
    bool m_halWasRunning;
    bool m_initDone;
    bool m_copyVerified;
    /// Set when the rotation decision found a "current" that holds no
    /// package (missing, without its package.xml, or with one that cannot be
    /// read): what a hand-over that did not finish leaves; it is made anew.
    bool m_currentIncomplete;
    /// Set when "previous" gets the package too: a fresh install, or a
    /// "previous" that holds no package and that no rotation replaces.
    bool m_previousGetsPackage;
    /// The rule files this object installed (directory + name): the only
    /// ones its uninstall removes.
    std::vector<std::string> m_installedRules;
};

/// The number before the first "/" of a destination (strtol); 0 when empty
/// or not a number.
short GetPartNum(std::string destination);

/// Logs the mount point, flushes the file systems ("sync"); 0.
int syncAll(std::string mountPoint);

/// The reserve added to every drop-box size and kept free in every pass.
extern const uint64_t eps;
/// The control files of the older and the newer method.
extern const char* const updFileName;
extern const char* const updFileNameGenRomPlus;
/// The drop box's mount directory while a driver runs (ends with "/"), and
/// the path of the control file written into it.
extern char DynMountPoint[1024];
extern char targetFilePath[1024];

/// Puts what one copy-list entry names into the drop box mounted at
/// mountDir (folder levels, then the folder, the file or the task file of
/// mode), in process; 0, or -1 when the last step failed.
int doCopy(std::string mountDir, std::string destination, std::string source, exmlMode mode);
/// The request of the last controller log query or dependency check.
extern std::vector<cfgEntry> ZclRequest;
/// Appends the control file of a controller log query or dependency check
/// for entries to stream; true.
bool CreateZCLConfigFile(std::ostringstream* stream, std::vector<cfgEntry> entries);
/// The text of the controller's reply file at hostPath: its bytes up to the
/// first zero byte; false when it cannot be opened.
bool readZclReplyFile(const std::string& hostPath, std::string& text);
/// Whether a dependency-check reply reports success.
bool dependencyCheckPassed(const std::string& reply);
/// The reply without everything up to and including its first "?>"; all of
/// it when it holds none.
std::string withoutXmlDeclaration(const std::string& reply);

/// Runs cmd through popen; the first block (at most 512 bytes) of its output.
std::string executeCmd(const std::string& cmd);
/// Whether name is in list, without regard to ASCII case (names listed from
/// a FAT partition); the list is logged.
bool string_in_list(std::string name, std::vector<std::string> list);
/// The whole text of a node's attribute (entity references replaced); false,
/// with value empty, when it has none or it is empty.
bool GetAttribute(struct _xmlNode* node, const unsigned char* name, std::string& value);
