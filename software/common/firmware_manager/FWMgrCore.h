// The firmware manager's update logic: one update at a time from its request (the server's
// file list or a local package) through downloads, checks and device posts to the installers'
// reports, plus the periodic work of the poll tick. Everything here runs on the main loop,
// the poll tick too: it is a deadline of timers(), which the loop waits for and runs.
//
// The class is split by subject: FWMgrCore.cpp (record, states, steps, reset),
// FWMgrCoreOps.cpp (the operations that meet the data tree), FWMgrCoreChecks.cpp (package
// checks) and FWMgrCoreTick.cpp (the tick and its polls).
#pragma once

#include <cstdint>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FWMPackageVerifier.h"
#include "qo_json_obj_all.h"
#include "qo_loop_timers.h"


enum main_state_t {
    FWM_IDLE = 0,
    FWM_USBDNLD,
    FWM_INITDNLD,
    FWM_WAIT_DNLD,
    FWM_HASHVERIFY,
    FWM_CHKDEP,
    FWM_INITUPD,
    FWM_INITUPD_EQUIP,
    FWM_FWUPD_IP,
    FWM_DEVUPD,
    FWM_UPDDONE,
    FWM_HISTORY,
    FWM_RESET,
};

// The state names, as logs and the USB status lines show them.
extern const char* const dbug_mnst[];

enum device_state_t {
    DV_IDLE = 0,
    DV_PENDING,
    DV_INPROGRESS,
    DV_FAILED,
    DV_CANCELINIT,
    DV_CANCELLED,
    DV_COMPLETED,
    DV_ERROR,
};

struct fwm_NewImgStr_t {
    int DevId = 2;
    std::string FilePath = "InitializePath";
    long size = 0;
    bool receivedStatus = false;
    device_state_t deviceState = DV_IDLE;
    uint8_t failedCount = 0;
    std::string deviceAddress;
};

struct FWMDlData {
    int status = 0;  // download status, QoFwmdownloadinfo::downloadstatusEnum values
    fwm_NewImgStr_t DlImgStr;
};

struct fwm_core_info_t {
    main_state_t MainState = FWM_DEVUPD;
    main_state_t FailState = FWM_IDLE;
    std::string VUM_Version, MOQ_Version, TSTAT_version;
    std::string IP_MOQVersion, IP_TSTATVersion, IP_TSTATPath, IP_MOQPath;
    bool UsbIn = false, RmtIn = false;
    int64_t time = 0, timeOffset = 0, dstOffset = 0;  // guarded by timMutex
    uint32_t HashFailTimer = 0, HashFailRtryCnt = 0, DevUpdateTimer = 0, E995RepeatUpdateTimer = 0;
    uint32_t ReadFileListCnt = 0, PollRemoteTmrCnt = 0;
    bool DeviceTimeout = false;
    uint8_t OsDevCnt = 0, QZipInOut = 0, QUpdCnt = 0, HashFailCount = 0, DepFailCount = 0;
    fwm_NewImgStr_t PrsImgStr[2];
    fwm_NewImgStr_t WaitImgStr[2];
    std::string serial_number_of_moq_to_override, serial_number_moq;
    std::string MOQ_VersionToServer = "00.00.000";
};

class FWMgrCore {
public:
    static constexpr int kDlEntries = 4;
    static constexpr int kUplEntries = 4;

    FWMgrCore();
    ~FWMgrCore();
    FWMgrCore(const FWMgrCore&) = delete;
    FWMgrCore& operator=(const FWMgrCore&) = delete;

    // ---- Start-up and stepping ----
    void FWMCore_init(const std::string& sub_queue_name, const std::string& serial);
    int FWMCore_CheckDevStatus();
    // One step with the fwm document being handled; 1 step again, 0 stop.
    int FWMCore_PrsFwUpd(const QoFwm& doc);
    // Steps until a step stops.
    void stepUntilStop(const QoFwm& doc);
    void FWMReset();
    void get_moq_serial_number(const std::string& eepromSerial);

    // ---- Requests, downloads and device posts ----
    int FWMCoreCopyImg(const QoFwmFilesWrapper& list, fwm_NewImgStr_t* target, int& found);
    int FWMCoreCopyUsbImg(const QoFwmusbupdate& request, fwm_NewImgStr_t* target);
    int FWMCore_HndlWaitReq(const QoFwm& doc, bool usb);
    int FWMCoreAuthenticateNewReq(int n, bool usb);
    void FWMCore_CancelCurrRmtDnld(bool reset);
    void FWMSendFileDnldReq(int n);
    int FWMCorePostUplImage(int d);
    int FWMCoreResetUplImage();
    void FWMCoreDevUpdateStatusUI(const QoFwmdevupdate& report, int percent);
    void FWMCoreUpdVersionDetails(int t);
    void TurnOffFlashingLed();
    void UpdateUsbDnldStatus(int percent);
    void FWMProcesSystemTimeObj(const QoSystem& system);
    void FWMProcessServerAssignedObj(const QoServerAssigned& serverAssigned);
    void FWMProcesDevicesObj(const QoDevicesWrapper& devices, int index);
    // The level a line of that handling is written at: its own the first time in a minute,
    // debug when the same text was written at its level within the minute.
    int devicesLineLevel(int level, const std::string& text, std::chrono::steady_clock::time_point now);

    // ---- Package checks ----
    int FWMCoreValidateNewImg(int n);
    int FWMCoreChkZipHash(int d);
    int FWMCoreAuthenticate(int n);

    // ---- Poll tick ----
    void CreatePollTimer();
    void PollTimerCallBack();
    int PollRemoteUpdate();
    void FWMCore_HandleUiReq(const QoFwmUI& ui);
    void FWMCore_PrsAutoOn(const QoFwmAutoOn& autoOn);
    int allow_rep_fw_update_e995_test();
    int publishMountSignalForRepeatedFWUpdate();
    // The core's deadlines (the poll tick): the main loop waits for them and runs them.
    QoLoopTimers& timers() { return timers_; }
    // Arms the installation time-out for a board update pending since before a restart.
    void armPendingBoardTimeout() { core().DevUpdateTimer = 1; }

    fwm_core_info_t& core() { return *pFWMCoreData; }
    const fwm_core_info_t& core() const { return *pFWMCoreData; }
    QoFwmimageSource::sourceEnum _source = QoFwmimageSource::kSourceUnknown;
    static bool BKUP_LOG;

private:
    int stepIdle(const QoFwm& doc);
    int stepInitDnld();
    int stepWaitDnld(const QoFwm& doc);
    int stepHashVerify();
    int stepInitUpd();
    int stepFwUpdIp(const QoFwm& doc);
    int stepUpdDone();
    int stepReset();
    void publishHashFail(int deviceType, const std::string& deviceAddress);
    int publishFwm(const QoFwm& fwm);
    // Publishes and logs one of the two lines: the first at notice, the second as an error.
    void publishFwmLogged(const QoFwm& fwm, const char* posted, const char* failed);
    void usbLine(int device, const std::string& text);
    FwmPackage packageOf(int d) const;
    // The local file of a package or binary path: fixed paths lie under QO_ROOT.

    std::unique_ptr<fwm_core_info_t> pFWMCoreData;
    std::unique_ptr<FWMDlData[]> pFWMDlData;
    std::unique_ptr<FWMUplData[]> pFWMUplData;
    QoFwmversiondetails FwDscrData[2];
    std::mutex timMutex;  // guards time, timeOffset, dstOffset and claimedStatus
    bool PWR_ON = true, POLL_SET = false, AUTO_UPDATE = false;
    QoServerAssigned::claimStatusEnum claimedStatus = QoServerAssigned::kClaimStatusUnclaimed;
    FWMPackageVerifier verifier_;
    unsigned verifiedBits_ = 0;  // devices whose zip digest passed in this FWM_HASHVERIFY
    unsigned E995RepeatUpdateTimerCount = 0;
    QoLoopTimers timers_;
    QoLoopTimers::Id PollTimerId = 0;  // the poll tick in timers_
    // The devices notifications' lines (FWMProcesDevicesObj), main thread only: when the
    // document was last told by its size and how many came since; when each line of the
    // handling was last written at its own level.
    std::chrono::steady_clock::time_point devicesToldAt_{};
    bool devicesTold_ = false;
    long devicesSince_ = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> devicesLines_;
    std::string devicesVersion_;  // the board's version text last read
};
