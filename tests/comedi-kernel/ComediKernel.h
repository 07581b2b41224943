// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// A stand-in for Comedi's kernel side, so that tests run the real comedilib against a board.
//
// libcomedi-kernel.so (target comedi_kernel) is preloaded into the process under test:
//
//     LD_PRELOAD=build/tests/libcomedi-kernel.so COMEDI_KERNEL_BOARD=pci-6221 program
//
// Under AddressSanitizer its runtime has to come first: LD_PRELOAD=libasan.so.8:...; the
// tests' CMake puts the right list in LP_COMEDI_KERNEL_PRELOAD, and hands it to the
// end-to-end tests in the environment variable of the same name. The library answers open, open64,
// fstat, fstat64, ioctl and close for the device file of the modelled board as Comedi's
// kernel module does through the ABI of <comedi.h>, and passes every other file to libc. It
// is set up from the environment on every open of a device file, so a test may change it
// between opens (the plug and the other program's hold are read on every request):
//
//   COMEDI_KERNEL_BOARD        the board behind the device: comedi_test, pci-6221 (M series,
//                              software-calibrated), usbdux, usbduxsigma (24 bits), pci-6035e
//                              (E series, calibrated in hardware), k8061 (USB, unipolar input
//                              ranges only). Unset: no device at all, every /dev/comedi<n> is
//                              missing (ENOENT).
//   COMEDI_KERNEL_MINOR        the minor it sits at, /dev/comedi<minor>; 0 by default. Every
//                              other /dev/comedi<n> is missing, except:
//   COMEDI_KERNEL_LEGACY_MINORS the comedi module's comedi_num_legacy_minors: the minors below
//                              it that hold no board exist with no board attached, and open
//                              fails with ENODEV, as for a user without CAP_SYS_ADMIN.
//   COMEDI_KERNEL_OPEN_ERROR   open of the device fails with this errno: EACCES, ENODEV,
//                              EBUSY or a number.
//   COMEDI_KERNEL_READ_ERROR   every analog input conversion fails with this errno (EIO, ...).
//   COMEDI_KERNEL_READING      the raw code every analog input conversion gives; mid-scale by
//                              default. On comedi_test it is the output loopback's first
//                              value, which writes to the analog output then replace.
//   COMEDI_KERNEL_UNSETTLED    the raw code of the first conversion after the channel, range
//                              or reference changes, unless an INSN_WAIT came in between (the
//                              input still holds the previous channel's charge). Unset: none.
//   COMEDI_KERNEL_CALIBRATIONS a directory standing for /var/lib/comedi/calibrations: fopen
//                              of a file there opens the file of the same name in it.
//   COMEDI_KERNEL_PLUG         a file standing for the board's USB plug, read on every request:
//                              while the variable is set, the board is plugged in only while
//                              the file exists, and the file's contents tell one plugging from
//                              the next. Removing the file unplugs the board: the kernel frees
//                              its minor (/dev/comedi<minor> is missing, ENOENT) and every
//                              request on a file opened before answers ENODEV, as a detached
//                              device does, for good. Writing the file again with other
//                              contents plugs a board in anew, which a new open finds.
//   COMEDI_KERNEL_UNPLUG_ERROR the board goes while an instruction is under way: the first
//                              instruction a file opened before the unplug carries out after it
//                              fails with this errno (a USB transfer cut off: EIO, say), and the
//                              file is detached (ENODEV) only from then on. Unset: detached at
//                              once.
//   COMEDI_KERNEL_HELD         another program holds the analog input subdevice: "busy" (its
//                              command is running: SDF_BUSY in the subdevice's flags, and an
//                              instruction to it fails with EBUSY) or "locked" (it called
//                              comedi_lock: SDF_LOCKED, an instruction fails with EACCES and a
//                              lock with EBUSY), or "starting" (its command starts just after
//                              the flags were read: no SDF_BUSY in them, yet an instruction
//                              fails with EBUSY). Read on every request.
//                              Between files of the process itself, COMEDI_LOCK and
//                              COMEDI_UNLOCK work as in the kernel: a subdevice locked through
//                              one file refuses the others' instructions with EACCES until it
//                              is unlocked or that file is closed.
//   COMEDI_KERNEL_LOG          a file to which every instruction the board carries out is
//                              appended, one line each:
//                                read <subdevice> <channel> <range> <aref> <samples>
//                                write <subdevice> <channel> <range> <aref> <value>
//                                wait <nanoseconds>
#pragma once

namespace comedikernel {

constexpr const char* BoardVariable = "COMEDI_KERNEL_BOARD";
constexpr const char* MinorVariable = "COMEDI_KERNEL_MINOR";
constexpr const char* LegacyMinorsVariable = "COMEDI_KERNEL_LEGACY_MINORS";
constexpr const char* OpenErrorVariable = "COMEDI_KERNEL_OPEN_ERROR";
constexpr const char* ReadErrorVariable = "COMEDI_KERNEL_READ_ERROR";
constexpr const char* ReadingVariable = "COMEDI_KERNEL_READING";
constexpr const char* UnsettledVariable = "COMEDI_KERNEL_UNSETTLED";
constexpr const char* CalibrationsVariable = "COMEDI_KERNEL_CALIBRATIONS";
constexpr const char* LogVariable = "COMEDI_KERNEL_LOG";
constexpr const char* PlugVariable = "COMEDI_KERNEL_PLUG";
constexpr const char* UnplugErrorVariable = "COMEDI_KERNEL_UNPLUG_ERROR";
constexpr const char* HeldVariable = "COMEDI_KERNEL_HELD";

// Comedi's character major, for fstat's st_rdev.
constexpr unsigned ComediMajor = 98;

} // namespace comedikernel
