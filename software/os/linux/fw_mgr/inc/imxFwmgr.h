// The controller self-update: a thread of its own waits on "/imxFwMgr" for the controller's
// entry in fwm.fwmdevimages, installs the image into the root partition that is not running
// and reports each phase in fwm.fwmdevupdate.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <string>
#include <thread>

class imxFwmgr {
public:
    imxFwmgr();
    ~imxFwmgr();  // stops and joins the thread, closes the queue
    imxFwmgr(const imxFwmgr&) = delete;
    imxFwmgr& operator=(const imxFwmgr&) = delete;

    // Creates the queue "/imxFwMgr" + sub and starts the thread; 0, or -1 when the queue
    // cannot be created (no thread then).
    int imxFwmgr_init(const std::string& sub_queue_name);

private:
    void qo_imx_fw_thread_exec();
    void handle(const std::string& text);

    std::string imx_sub_queue_name;
    mqd_t imx_fwmgr_mq_handle = (mqd_t)-1;
    std::atomic<bool> stop_{false};
    int fallBackPartition_ = -1;  // thread only: found once, kept for the program's life
    std::thread thread_;
};

// Publishes fwm.fwmdevupdate {"id": 0, "status": status, "path": path} as the self-update.
void qo_imx_send_msg_to_fwmgr(const std::string& path, int status);
