// Proxy choice: the bypass rules, the reading of proxy settings, the decision of a work
// thread from the environment's settings, and requests through a scripted proxy.
#include "http/httpclientworkthread.h"
#include "http/httpproxy.h"
#include "jobs/workthreadpool.h"
#include "support/http/httpclienttestutil.h"
#include "support/scriptedhttpserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace
{
CUtlVector<CUtlString> List(std::initializer_list<const char *> listEntries)
{
    CUtlVector<CUtlString> vec;
    for (const char *pch : listEntries)
        vec.AddToTail(CUtlString(pch));
    return vec;
}

class CHTTPProxyTest : public CHTTPClientTestBase
{
};
} // namespace

TEST(HTTPProxyRules, HostsExcludedFromTheProxy)
{
    CUtlVector<CUtlString> vecList =
        List({"<local>", "10.0.0.0/8", "Intranet.Example", "http://cdn.example"});
    struct Case_t
    {
        const char *m_pchHost;
        bool m_bExcluded;
    } rgCases[] = {
        {"localhost", true},
        {"LOCALHOST:8080", true},
        {"127.0.0.1", true},
        {"127.0.0.1:27030", true},
        {"127.0.0.2", false},
        {"10.1.2.3", true},
        {"10.255.255.255:80", true},
        {"11.0.0.1", false},
        {"intranet.example", true},
        {"intranet.example:81", true},
        {"www.intranet.example", false},
        {"cdn.example", true},
        {"http://cdn.example", false},
        {"", false},
        {":80", false},
        {"content.example", false},
    };
    for (const Case_t &testCase : rgCases)
        EXPECT_EQ(testCase.m_bExcluded, BIsHostExcludedFromProxy(testCase.m_pchHost, vecList))
            << testCase.m_pchHost;
    EXPECT_FALSE(BIsHostExcludedFromProxy("localhost", CUtlVector<CUtlString>()));
    EXPECT_FALSE(BIsHostExcludedFromProxy(nullptr, vecList));

    // "<local>" is case-sensitive; wildcards mean nothing.
    EXPECT_FALSE(BIsHostExcludedFromProxy("localhost", List({"<LOCAL>", "*.example", "*"})));
    EXPECT_TRUE(BIsHostExcludedFromProxy("*.example", List({"*.example"})));

    // Prefix lengths: 1 to 32 compare the top bits; 0 and 33 compare nothing.
    EXPECT_TRUE(BIsHostExcludedFromProxy("192.168.7.9", List({"192.168.7.9/32"})));
    EXPECT_FALSE(BIsHostExcludedFromProxy("192.168.7.8", List({"192.168.7.9/32"})));
    EXPECT_TRUE(BIsHostExcludedFromProxy("192.168.7.8", List({"192.168.7.9/31"})));
    EXPECT_TRUE(BIsHostExcludedFromProxy("200.1.1.1", List({"128.0.0.0/1"})));
    EXPECT_FALSE(BIsHostExcludedFromProxy("100.1.1.1", List({"128.0.0.0/1"})));
    EXPECT_FALSE(BIsHostExcludedFromProxy("10.1.2.3", List({"10.0.0.0/0"})));
    EXPECT_FALSE(BIsHostExcludedFromProxy("10.0.0.0", List({"10.0.0.0/33"})));
    // A network written with a scheme, and names that are no addresses.
    EXPECT_TRUE(BIsHostExcludedFromProxy("172.16.5.4", List({"https://172.16.0.0/12"})));
    EXPECT_FALSE(BIsHostExcludedFromProxy("files.example", List({"10.0.0.0/8"})));
    EXPECT_FALSE(BIsHostExcludedFromProxy("0.0.0.1", List({"0.0.0.0/8"})));
}

TEST(HTTPProxyRules, BypassListsAndProxySettings)
{
    CUtlVector<CUtlString> vec;
    SplitProxyBypassList("a;b,,c;", vec);
    ASSERT_EQ(4, vec.Count());
    EXPECT_STREQ("a", vec[0].Get());
    EXPECT_STREQ("b", vec[1].Get());
    EXPECT_STREQ("", vec[2].Get());
    EXPECT_STREQ("c", vec[3].Get());
    vec.RemoveAll();
    SplitProxyBypassList(";x", vec);
    ASSERT_EQ(2, vec.Count());
    EXPECT_STREQ("", vec[0].Get());
    vec.RemoveAll();
    SplitProxyBypassList("", vec);
    EXPECT_EQ(0, vec.Count());

    netadr_t adr;
    EXPECT_TRUE(BResolveProxyAddress("127.0.0.1:3128", &adr));
    EXPECT_EQ(netadr_t(0x7F000001, 3128), adr);
    EXPECT_TRUE(BResolveProxyAddress("http://10.1.1.1/", &adr));
    EXPECT_EQ(netadr_t(0x0A010101, 80), adr);
    EXPECT_TRUE(BResolveProxyAddress(" 10.0.0.2:8080; 10.0.0.3:8080", &adr));
    EXPECT_EQ(netadr_t(0x0A000002, 8080), adr);
    EXPECT_TRUE(BResolveProxyAddress("localhost:81", &adr));
    EXPECT_EQ(netadr_t(0x7F000001, 81), adr);
    EXPECT_FALSE(BResolveProxyAddress("10.0.0.1:99999", &adr));
    EXPECT_FALSE(adr.BIsComplete());
    EXPECT_FALSE(BResolveProxyAddress("; ", &adr));
}

TEST(HTTPProxyDecision, WorkThreadTakesTheEnvironmentsProxyAndBypassList)
{
    CSpewCapture capture;
    CWorkThreadPool pool("ProxyDecisionTest");
    CHTTPClientRequest *pLocal = new CHTTPClientRequest(k_EHTTPMethodGET, "localhost:8080", "/x", false);
    CHTTPClientRequest *pInside = new CHTTPClientRequest(k_EHTTPMethodGET, "10.9.8.7", "/x", false);
    CHTTPClientRequest *pOutside = new CHTTPClientRequest(k_EHTTPMethodGET, "content.example", "/x", false);
    netadr_t adrProxy;
    {
        CScopedEnvironment env({{"http_proxy", "http://user:secret@127.0.0.1:3128/"},
                                {"HTTP_PROXY", "http://10.0.0.1:1"},
                                {"no_proxy", " localhost , 10.0.0.0/8,,"},
                                {"NO_PROXY", nullptr}});
        CHTTPClientWorkThread thread(&pool);
        EXPECT_FALSE(thread.BProxySettingsLoaded());
        thread.LoadAutoDetectedProxySettings();
        EXPECT_TRUE(thread.BProxySettingsLoaded());
        EXPECT_FALSE(thread.BAutoDetect());
        EXPECT_EQ(netadr_t(0x7F000001, 3128), thread.GetStaticProxy());
        ASSERT_EQ(2, thread.GetExcludedHosts().Count());
        EXPECT_STREQ("<local>", thread.GetExcludedHosts()[0].Get());
        EXPECT_STREQ("10.0.0.0/8", thread.GetExcludedHosts()[1].Get());
        EXPECT_TRUE(capture.BContains(
            "Auto-detected proxy settings: auto-detect(false), proxy(127.0.0.1:3128), exclude:\n"));
        EXPECT_TRUE(capture.BContains("  <local>\n"));
        EXPECT_TRUE(capture.BContains("  10.0.0.0/8\n"));

        EXPECT_FALSE(thread.BShouldRequestUseProxy(pLocal, &adrProxy));
        EXPECT_FALSE(thread.BShouldRequestUseProxy(pInside, &adrProxy));
        EXPECT_TRUE(thread.BShouldRequestUseProxy(pOutside, &adrProxy));
        EXPECT_EQ(netadr_t(0x7F000001, 3128), adrProxy);
    }
    {
        // The upper-case names when the lower-case ones are missing; port 80 by default.
        CScopedEnvironment env({{"http_proxy", nullptr},
                                {"HTTP_PROXY", "10.0.0.1"},
                                {"no_proxy", nullptr},
                                {"NO_PROXY", "127.0.0.1"}});
        CHTTPClientWorkThread thread(&pool);
        thread.LoadAutoDetectedProxySettings();
        EXPECT_EQ(netadr_t(0x0A000001, 80), thread.GetStaticProxy());
        EXPECT_FALSE(thread.BShouldRequestUseProxy(pLocal, &adrProxy));
        EXPECT_TRUE(thread.BShouldRequestUseProxy(pInside, &adrProxy));
    }
    {
        // Nothing set: every request goes direct.
        std::unique_ptr<CScopedEnvironment> pEnv(NewEnvironmentWithoutProxy());
        CHTTPClientWorkThread thread(&pool);
        thread.LoadAutoDetectedProxySettings();
        EXPECT_FALSE(thread.GetStaticProxy().BIsComplete());
        EXPECT_EQ(0, thread.GetExcludedHosts().Count());
        EXPECT_FALSE(thread.BShouldRequestUseProxy(pOutside, &adrProxy));
        EXPECT_FALSE(adrProxy.BIsComplete());
    }
    pLocal->Release();
    pInside->Release();
    pOutside->Release();
    EXPECT_TRUE(capture.Assertions().empty());
}

TEST_F(CHTTPProxyTest, RequestsGoThroughTheEnvironmentsProxyUnlessBypassed)
{
    CScriptedHTTPServer origin;
    origin.SetDefaultScript(CHTTPScript().AnswerEveryRequest(HTTPResponse(200, {}, "direct")));
    ASSERT_TRUE(origin.BStart());
    CScriptedHTTPServer proxy;
    proxy.SetDefaultScript(CHTTPScript().AnswerEveryRequest(HTTPResponse(200, {}, "proxied")));
    ASSERT_TRUE(proxy.BStart());
    std::string strProxy = "http://" + LoopbackHost(proxy.GetPort());
    CScopedEnvironment env({{"http_proxy", strProxy.c_str()}, {"no_proxy", "localhost"}});
    CSpewCapture capture;
    StartClient();

    // "localhost" on the bypass list stands for 127.0.0.1 as well; the proxy never asks the
    // origin, so any address that is not local will do.
    std::string strOrigin = "127.0.0.2:" + std::to_string(origin.GetPort());
    CHTTPRequestHandle *pHandle = Get(strOrigin, "/via?k=v");
    ASSERT_TRUE(BWaitCompleted(pHandle));
    EXPECT_TRUE(pHandle->m_bSucceeded);
    EXPECT_EQ("proxied", Body(pHandle));
    EXPECT_TRUE(pHandle->AccessClientRequest()->m_bUsesProxy);
    pHandle->Release();
    std::vector<std::string> vecProxied = proxy.GetRequests();
    ASSERT_EQ(1u, vecProxied.size());
    EXPECT_EQ("GET http://" + strOrigin + "/via?k=v HTTP/1.1", RequestLine(vecProxied[0]));
    EXPECT_NE(std::string::npos, vecProxied[0].find("\r\nHost: " + strOrigin + "\r\n"));
    EXPECT_EQ(std::string::npos, vecProxied[0].find("Connection"));
    EXPECT_TRUE(capture.BContains("HTTP request resolved " + strOrigin + " to " + strOrigin +
                                  ", connecting to " + LoopbackHost(proxy.GetPort()) + "\n"));

    // A host on the bypass list goes direct, with the origin form and keep-alive.
    pHandle = Get("localhost:" + std::to_string(origin.GetPort()), "/direct");
    ASSERT_TRUE(BWaitCompleted(pHandle));
    EXPECT_TRUE(pHandle->m_bSucceeded);
    EXPECT_EQ("direct", Body(pHandle));
    EXPECT_FALSE(pHandle->AccessClientRequest()->m_bUsesProxy);
    pHandle->Release();
    std::vector<std::string> vecDirect = origin.GetRequests();
    ASSERT_EQ(1u, vecDirect.size());
    EXPECT_EQ("GET /direct HTTP/1.1", RequestLine(vecDirect[0]));
    EXPECT_NE(std::string::npos, vecDirect[0].find("\r\nConnection: keep-alive\r\n"));
    EXPECT_EQ(1u, proxy.GetRequests().size());
    // Proxy and origin are different pool entries, though the origin is the same.
    EXPECT_EQ(2, m_pClient->GetPoolEntryCount());
}
