// Enciphered controller images (".lpk"): AES-256-CBC over a bzip2-compressed tar archive,
// key and vector from QO_FW_AES_KEY and QO_FW_AES_IV.
#pragma once

#include <string>

// The name's length when it ends in ".lpk", else 0.
size_t is_firmware_encrypted(const std::string& name);

// Deciphers name into the name without ".lpk", streamed through a fresh temporary file that
// replaces the output only when every step succeeded; 0, or -1 on any failure.
int decrypt_firmware(const std::string& name, std::string& output);
