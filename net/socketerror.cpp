#include "net/socketerror.h"

#include "core/text.h"

#include <netdb.h>

#include <cerrno>

namespace net {

namespace {

struct Row
{
    int number;
    const char *text;  // UTF-8
};

// Windows Sockets numbers and their texts. Numbers missing here have an empty text.
constexpr Row kTable[] = {
    {10004, "Unterbrochener Funktionsaufruf."},
    {10009, "Ungültiger Dateideskriptor."},
    {10013, "Zugriff verweigert."},
    {10014, "Ungültige Adresse."},
    {10022, "Ungültiges Argument."},
    {10024, "Zu viele offene Sockets."},
    {10035, "Ressource vorübergehend nicht verfügbar."},
    {10036, "Operation ist jetzt in Bearbeitung."},
    {10037, "Operation ist bereits in Bearbeitung."},
    {10038, "Socket-Operation auf einem Nicht-Socket."},
    {10039, "Zieladresse erforderlich."},
    {10040, "Die Botschaft ist zu lang."},
    {10041, "Falscher Protokolltyp für den Socket."},
    {10042, "Falsche Protokolloption."},
    {10043, "Protokoll wird nicht unterstützt."},
    {10044, "Socket-Typ wird nicht unterstützt."},
    {10045, "Operation wird nicht unterstützt."},
    {10046, "Protokollfamilie wird nicht unterstützt."},
    {10047, "Adressfamilie wird von der Protokollfamilie nicht unterstützt."},
    {10048, "Adresse wird bereits verwendet."},
    {10049, "Angeforderte Adresse kann nicht zugewiesen werden."},
    {10050, "Netzwerk ist außer Betrieb."},
    {10051, "Netzwerk ist nicht erreichbar."},
    {10052, "Netzwerkverbindung wurde beim Zurücksetzen getrennt."},
    {10053, "Software verursachte Verbindungsabbruch."},
    {10054, "Die Verbindung wurde von Peer zurückgesetzt."},
    {10055, "Kein Pufferspeicher verfügbar."},
    {10056, "Socket ist bereits verbunden."},
    {10057, "Socket ist nicht verbunden."},
    {10058, "Senden nach dem Herunterfahren des Sockets nicht möglich."},
    {10059, "Zu viele Verweise."},
    {10060, "Zeitüberschreitung der Verbindung."},
    {10061, "Verbindung wurde abgelehnt."},
    {10062, "Zu viele Ebenen symbolischer Verknüpfungen."},
    {10063, "Name ist zu lang."},
    {10064, "Host ist außer Betrieb."},
    {10065, "Keine Route zum Host."},
    {10066, "Verzeichnis ist nicht leer."},
    {11001, "Host nicht gefunden."},
    {11002, "Host nicht gefunden, später erneut versuchen."},
    {11003, "Nicht behebbarer Fehler bei der Namensauflösung."},
    {11004, "Kein Datensatz des angeforderten Typs gefunden."},
};

} // namespace

SocketError::SocketError(int number)
    // Out of descriptors or buffers, or no free local port: an exchange that ends frees one.
    : core::ConsoleError(socketErrorMessage(number),
                            number == 10024 || number == 10048 || number == 10055, number)
{
}

QString socketErrorText(int number)
{
    // A linear search. The texts hold umlauts as UTF-8, so they need fromUtf8().
    for (const Row &row : kTable)
        if (row.number == number)
            return QString::fromUtf8(row.text);
    return QString();
}

QString socketErrorMessage(int number)
{
    return QStringLiteral("Socket-Fehler # ") + core::plainDecimal(number)
        + QStringLiteral("\r\n") + socketErrorText(number);
}

int winsockErrorFromErrno(int err)
{
    switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;  // a broadcast target without permission; a firewall's refusal
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    // Both names have the same value on Linux, so a second case label for EWOULDBLOCK would not
    // compile.
    case EAGAIN: return 10035;  // == EWOULDBLOCK
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    // reportNumber() in udpsocket.cpp handles ECONNREFUSED before it calls this function, so a
    // refusal reported by ICMP shows as 10054, not 10061.
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    default:
        // No Windows Sockets counterpart: the message shows the system's own number.
        return err;
    }
}

// savedErrno counts only for EAI_SYSTEM, where getaddrinfo() leaves the real cause in errno;
// EMFILE, for example, then gives 10024.
int winsockErrorFromGai(int gaiError, int savedErrno)
{
    switch (gaiError) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    // The name exists but has no IPv4 address. lookupAddresses() throws the same number for a
    // successful lookup with an empty list.
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return 11004;
    case EAI_MEMORY: return 10055;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_BADFLAGS: return 10022;
    case EAI_SYSTEM: return winsockErrorFromErrno(savedErrno);
    // Unlike an unknown errno, an unknown code is not passed on: glibc's EAI_ values are negative
    // and would mean nothing in the message. EAI_SERVICE, for example, ends as 11003.
    default: return 11003;
    }
}

} // namespace net
