// What the endurance tests share: gauges of the process's handles and
// private memory, a folder and keys with known answers, and a request made
// into a buffer with guard bytes on both sides and checked byte for byte.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host.h"

// The process's handles, as far as they can be told: the handle count where
// Windows keeps one; otherwise (Wine reports 0) the value of a new handle,
// which takes the lowest free slot and so rises with every handle left open.
DWORD ProcessHandleGauge();

// The process's private bytes: PrivateUsage, or where the system does not
// keep it, the committed private regions of the address space.
size_t ProcessPrivateBytes();

// One request and the answer it must get: the result and, for 11, the text.
struct EnduranceCase {
    std::wstring Name;
    int Field;
    int Result;
    std::wstring Text;
};

// Files, a folder and keys of this run's own, each with its known answers
// for the fields that do not depend on the machine's registry.
struct EnduranceScene {
    EnduranceScene();

    TempFolder Folder;
    std::unique_ptr<ClassesKey> FullKey, BinaryKey;
    std::wstring KeyFile, BinaryFile, NoKeyFile, JpgFile, XmlFile, LastFile, NoExtFile,
        NoRowFile, FolderName, MissingFile;
    std::wstring KeyMime, KeyDefault;  // the full key's values as the plug-in gives them
    std::vector<EnduranceCase> Cases;  // every file and folder with its fields
};

// Makes the request through the W export (or, with Ansi, the 8-bit export)
// into a buffer of Size bytes (0 to 1024) with guard bytes on both sides;
// true where the result is Case's (0 where Flags has bit 1) and the buffer
// holds exactly what that result writes. Why gets the first difference.
bool CheckedRequest(const PluginDll& Plugin, const EnduranceCase& Case, int Size, int Flags,
                    bool Ansi, std::string& Why);

// True where the Size bytes hold what a request that answered Result
// writes into a buffer filled with Fill: for 11 the Text cut to
// (Size div 2) - 2 units and a zero unit, the rest untouched; else nothing.
bool BytesAsWritten(const unsigned char* Bytes, int Size, unsigned char Fill, int Result,
                    const std::wstring& Text, std::string& Why);

// The ASCII name as 8-bit text.
std::string AnsiName(const std::wstring& Name);
