// A test host: loads a plug-in DLL by path and resolves its exports by name,
// as the file manager does.
#pragma once

#include <windows.h>

#include <string>

#include "hostapi.h"

using GetSupportedFieldProc = int(CORVANE_CALL*)(int, char*, char*, int);
using GetValueWProc = int(CORVANE_CALL*)(const WCHAR*, int, int, void*, int, int);
using GetValueProc = int(CORVANE_CALL*)(const char*, int, int, void*, int, int);
using GetDetectStringProc = void(CORVANE_CALL*)(char*, int);
using SetDefaultParamsProc = void(CORVANE_CALL*)(TContentDefaultParams*);
using SendStateInformationWProc = void(CORVANE_CALL*)(int, const WCHAR*);

struct PluginDll {
    HMODULE Module = nullptr;
    GetSupportedFieldProc GetSupportedField = nullptr;
    GetValueWProc GetValueW = nullptr;
    GetValueProc GetValue = nullptr;
    GetDetectStringProc GetDetectString = nullptr;
    SetDefaultParamsProc SetDefaultParams = nullptr;
    SendStateInformationWProc SendStateInformationW = nullptr;

    explicit PluginDll(const std::wstring& Path);
    ~PluginDll();
    PluginDll(const PluginDll&) = delete;
    PluginDll& operator=(const PluginDll&) = delete;
};

// The folder that holds the test program and the DLLs built beside it,
// with a trailing backslash.
std::wstring BinaryFolder();

// The plug-in of this build's width: Corvane.wdx or Corvane.w64.
std::wstring PluginFileName();
std::wstring PluginPath();
// The same plug-in built without its MIMETYPES resource.
std::wstring NoTablePluginPath();

// Code units of a UTF-16 text as a narrow string, for test messages.
std::string Narrow(const std::wstring& Text);
