// SPDX-License-Identifier: GPL-3.0-or-later
// The part of FTDI's D2XX interface the ftdi-sync port uses, declared here
// from FTDI's D2XX Programmer's Guide: the program needs no FTDI header or
// import library to build, and takes each function by name from the
// ftd2xx.dll that FTDI's driver installs in the system folder
// (D2xxLibrary).
#pragma once

#include <windows.h>

namespace tervu::link::ftdi::d2xx {

using FT_HANDLE = void*;
using FT_STATUS = ULONG;

// FT_STATUS values (the guide's table of return codes).
inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;

// FT_GetDeviceInfoDetail's flags: bit 0 the device is open (in any
// program, through D2XX or its COM port).
inline constexpr DWORD FT_FLAGS_OPENED = 1;

// FT_DEVICE, the chip type in the device list.
inline constexpr DWORD FT_DEVICE_BM = 0;
inline constexpr DWORD FT_DEVICE_AM = 1;
inline constexpr DWORD FT_DEVICE_100AX = 2;
inline constexpr DWORD FT_DEVICE_UNKNOWN = 3;
inline constexpr DWORD FT_DEVICE_2232C = 4;
inline constexpr DWORD FT_DEVICE_232R = 5;
inline constexpr DWORD FT_DEVICE_2232H = 6;
inline constexpr DWORD FT_DEVICE_4232H = 7;
inline constexpr DWORD FT_DEVICE_232H = 8;
inline constexpr DWORD FT_DEVICE_X_SERIES = 9;

// FT_SetBitMode's modes.
inline constexpr UCHAR FT_BITMODE_RESET = 0x00;
inline constexpr UCHAR FT_BITMODE_SYNC_BITBANG = 0x04;

// FT_Purge's mask.
inline constexpr ULONG FT_PURGE_RX = 1;
inline constexpr ULONG FT_PURGE_TX = 2;

// FT_SetDataCharacteristics.
inline constexpr UCHAR FT_BITS_8 = 8;
inline constexpr UCHAR FT_STOP_BITS_1 = 0;
inline constexpr UCHAR FT_PARITY_NONE = 0;

// The guide's buffer sizes for FT_GetDeviceInfoDetail's strings.
inline constexpr int SerialNumberSize = 16;
inline constexpr int DescriptionSize = 64;

using FT_CreateDeviceInfoList_t = FT_STATUS(WINAPI*)(LPDWORD lpdwNumDevs);
using FT_GetDeviceInfoDetail_t = FT_STATUS(WINAPI*)(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType,
                                                    LPDWORD lpdwID, LPDWORD lpdwLocId, LPVOID lpSerialNumber,
                                                    LPVOID lpDescription, FT_HANDLE* pftHandle);
using FT_Open_t = FT_STATUS(WINAPI*)(int deviceNumber, FT_HANDLE* pHandle);
using FT_Close_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle);
using FT_GetComPortNumber_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, LPLONG lpdwComPortNumber);
using FT_SetBitMode_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable);
using FT_SetBaudRate_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, ULONG dwBaudRate);
using FT_SetDataCharacteristics_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, UCHAR uWordLength, UCHAR uStopBits,
                                                       UCHAR uParity);
using FT_SetLatencyTimer_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, UCHAR ucLatency);
using FT_SetTimeouts_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, ULONG dwReadTimeout, ULONG dwWriteTimeout);
using FT_Purge_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, ULONG dwMask);
using FT_Handle_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle); // FT_ClrDtr, FT_ClrRts, FT_SetBreakOff
using FT_Write_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite,
                                      LPDWORD lpdwBytesWritten);
using FT_Read_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToRead,
                                     LPDWORD lpdwBytesReturned);
using FT_GetQueueStatus_t = FT_STATUS(WINAPI*)(FT_HANDLE ftHandle, LPDWORD lpdwAmountInRxQueue);

} // namespace tervu::link::ftdi::d2xx
