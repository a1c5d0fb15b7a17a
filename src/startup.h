// Start-up and shut-down of the plug-in, run from the DLL's process-attach
// and process-detach notifications.
#pragma once

#include <windows.h>

// Held by every value look-up; created before the table is loaded and
// deleted first at shut-down.
extern CRITICAL_SECTION ValueLock;

// Recorded by the entry point before start-up runs.
extern HMODULE PluginModule;
extern UINT AnsiCodePage;

void InitializeCorvane();
void FinalizeCorvane();

// 1 (process attach): loads the table, dropping every error; 0 (process
// detach): deletes ValueLock; anything else: nothing.
void PluginEntry(int Reason);
void InitPlugin();
