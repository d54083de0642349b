// POSIX only: proxy settings from the environment, as command-line clients read them.
#include "foundation/platform/proxy.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

struct PlatProxyService_t
{
    int m_nUnused = 0;
};

namespace
{
// The first of the two variables that is set and not empty.
const char *GetEnvEither(const char *pchLower, const char *pchUpper)
{
    const char *pch = getenv(pchLower);
    if (pch && *pch)
        return pch;
    pch = getenv(pchUpper);
    return (pch && *pch) ? pch : nullptr;
}

// "scheme://user:password@host:port/path" to "host:port" (port 80 when absent). False
// when no host is left.
bool BProxyURLToHostPort(const char *pchURL, std::string *pstrHostPort)
{
    std::string str(pchURL);
    size_t iScheme = str.find("://");
    if (iScheme != std::string::npos)
        str.erase(0, iScheme + 3);
    size_t iPath = str.find_first_of("/?#");
    if (iPath != std::string::npos)
        str.erase(iPath);
    size_t iAt = str.rfind('@');
    if (iAt != std::string::npos)
        str.erase(0, iAt + 1);
    size_t iColon = str.find(':');
    if (iColon == 0 || str.empty())
        return false;
    if (iColon == std::string::npos)
        str += ":80";
    else if (iColon + 1 == str.size())
        str += "80";
    *pstrHostPort = str;
    return true;
}

std::string Trimmed(const std::string &str)
{
    size_t iFirst = str.find_first_not_of(" \t");
    if (iFirst == std::string::npos)
        return std::string();
    size_t iLast = str.find_last_not_of(" \t");
    return str.substr(iFirst, iLast - iFirst + 1);
}

// no_proxy's comma-separated names, trimmed; the local host's names become "<local>", the
// entry that stands for both of them.
std::string BypassFromNoProxy(const char *pchNoProxy)
{
    std::string strOut;
    const char *pch = pchNoProxy;
    for (;;)
    {
        const char *pchEnd = strchr(pch, ',');
        std::string strEntry = Trimmed(pchEnd ? std::string(pch, (size_t)(pchEnd - pch)) : std::string(pch));
        if (!strEntry.empty())
        {
            if (strcasecmp(strEntry.c_str(), "localhost") == 0 || strEntry == "127.0.0.1")
                strEntry = "<local>";
            if (!strOut.empty())
                strOut += ",";
            strOut += strEntry;
        }
        if (!pchEnd)
            break;
        pch = pchEnd + 1;
    }
    return strOut;
}
} // namespace

HPlatProxyService PLAT_ProxyServiceOpen()
{
    return new PlatProxyService_t();
}

void PLAT_ProxyServiceClose(HPlatProxyService hService)
{
    delete hService;
}

bool PLAT_ProxyGetUserSettings(HPlatProxyService hService, PlatProxyUserSettings_t *pSettings)
{
    if (!hService || !pSettings)
        return false;
    *pSettings = PlatProxyUserSettings_t();
    const char *pchProxy = GetEnvEither("http_proxy", "HTTP_PROXY");
    if (pchProxy && BProxyURLToHostPort(pchProxy, &pSettings->m_strProxy))
        pSettings->m_bHasProxy = true;
    const char *pchNoProxy = GetEnvEither("no_proxy", "NO_PROXY");
    if (pchNoProxy)
    {
        pSettings->m_strBypass = BypassFromNoProxy(pchNoProxy);
        pSettings->m_bHasBypass = !pSettings->m_strBypass.empty();
    }
    return true;
}

bool PLAT_ProxyDiscoverForURL(HPlatProxyService, const char *, PlatProxyDiscovery_t *)
{
    // No discovery protocol here: the environment is all there is.
    return false;
}
