// The controller's MMC partitions as the self-update sees them: partition 1 holds the boot
// selection files, partitions 2 and 3 are the two root file systems. Devices and mount
// folders lie under QO_ROOT.
#pragma once

#include <string>
#include <vector>

struct SD_card_structure {
    std::string dev_dir_path;
    std::string media_dir_path;
    std::vector<std::string> driveType;  // file-system types, tried in order
};

// Partition n (1 to 3); an empty entry for any other number.
SD_card_structure sd_card_obj(int n);

int qo_imx_getPrimaryPartition();
int qo_imx_getMMC_file_status(int n);
// The root partition to install into: 2, 3 or -1.
int qo_imx_getFallbackPartion();
int qo_imx_mount(int n);
int qo_imx_umount(int n);
int qo_imx_checkAndFixFS(int n);
int qo_imx_checkFS(int n);
int qo_imx_markFallBackToBad(int n);
int update_boot_config_files(int n);
int qo_imx_clearAllInDir(const std::string& folder);
int qo_untar_image(const std::string& folder, const std::string& archive);
int qo_imx_syncCommand();
// Installs the archive (deciphered first when it ends in ".lpk") into partition n and makes
// it the primary; 0 or -1.
int imx_copyFirmware(const std::string& archive, int n);
