// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/WindowsExitStatus.h"

#include <array>
#include <utility>

namespace {

// The exceptions a crashing library ends its process with, as the system numbers them.
constexpr std::array<std::pair<uint32_t, const char*>, 22> namedExceptions{{
    {0x80000002, "dato no alineado"},
    {0x80000003, "punto de interrupción"},
    {0xC0000005, "acceso no válido a la memoria"},
    {0xC0000006, "error al leer una página de memoria"},
    {0xC0000017, "memoria agotada"},
    {0xC000001D, "instrucción no válida"},
    {0xC0000025, "excepción que no admite continuar"},
    {0xC000008C, "índice fuera de los límites"},
    {0xC000008D, "error de coma flotante"},
    {0xC000008E, "división de coma flotante por cero"},
    {0xC000008F, "error de coma flotante"},
    {0xC0000090, "operación de coma flotante no válida"},
    {0xC0000091, "desbordamiento de coma flotante"},
    {0xC0000093, "error de coma flotante"},
    {0xC0000094, "división entera por cero"},
    {0xC0000095, "desbordamiento de entero"},
    {0xC0000096, "instrucción privilegiada"},
    {0xC00000FD, "desbordamiento de la pila"},
    {0xC0000135, "falta una DLL que necesita"},
    {0xC0000374, "montón de memoria dañado"},
    {0xC0000409, "desbordamiento de un búfer de la pila"},
    {0xE06D7363, "excepción de C++ no capturada"},
}};

// An exception code has the error severity in its two top bits; -1 is a status a program gives.
bool isExceptionCode(uint32_t code) {
    // The second test is needed because 0xFFFFFFFF also has both top bits set and would pass the
    // mask. 0xC0000005 gives true, 3 gives false.
    return (code & 0xC0000000u) == 0xC0000000u && code != 0xFFFFFFFFu;
}

} // namespace

// Goes from the most specific wording to the plainest: a named exception, then an unnamed one by
// its code, then the number as a signed status.
QString describeWindowsExit(uint32_t exitCode) {
    // Padded to eight digits, so 5 becomes 0x00000005; the prefix is joined after toUpper, which
    // keeps its x in lower case.
    const QString code =
        QStringLiteral("0x") + QString::number(exitCode, 16).toUpper().rightJustified(8, u'0');
    // The table is searched before the severity test because 0x80000002 and 0x80000003 have only
    // the top bit set: isExceptionCode would turn them down and they would read as negative exit
    // codes.
    for (const auto& [number, name] : namedExceptions) {
        if (number == exitCode)
            return QStringLiteral("la excepción %1, %2").arg(code, QString::fromUtf8(name));
    }
    if (isExceptionCode(exitCode))
        return QStringLiteral("la excepción %1").arg(code);
    // The cast shows the status as a signed number, so 0xFFFFFFFF reads -1 and not 4294967295.
    return QStringLiteral("el código de salida %1").arg(int32_t(exitCode));
}
