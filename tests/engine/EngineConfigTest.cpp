/*
 * Checks how the engine's settings are turned from text and small files into structs: strategy
 * rules, server addresses, custom options, the profile and the function flags. Most tests write a
 * file into a temporary directory of their own, call the reader and compare the fields, so they
 * share no state and can run in any order. Several read again into the same struct or directory,
 * to pin down what a second read changes and what it keeps. The tests that save also look at the
 * file itself, since key spelling and untouched keys are part of what is checked.
 */
#include "engine/core/EngineConfig.h"

#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "engine/core/STLIniFile.h"
#include "engine/core/StrategyInfo.h"

namespace {

// One row sets a text and names, by pointer to member, the int field to look at, so a single loop
// can check different fields.
struct StrategyCase {
  const char* text;
  int STRATEGY_INFO::*field;
  int expected;
};

// Values out of range are taken as the bound they pass (a congestion method of 3 or more as 0).
const StrategyCase kStrategyCases[] = {
    {"[udx]\ndefsndwnd=4\n", &STRATEGY_INFO::nDefSndWnd, 8},
    {"[udx]\ndefsndwnd=-5\n", &STRATEGY_INFO::nDefSndWnd, 8},
    {"[udx]\ndefsndwnd=32\n", &STRATEGY_INFO::nDefSndWnd, 32},
    {"[udx]\ndefsndwnd=99999999\n", &STRATEGY_INFO::nDefSndWnd, 65535},
    {"[udx]\ndefcongmethod=5\n", &STRATEGY_INFO::nDefCongMethod, 0},
    {"[udx]\ndefcongmethod=2\n", &STRATEGY_INFO::nDefCongMethod, 2},
    {"[udx]\ndefcongmethod=-1\n", &STRATEGY_INFO::nDefCongMethod, 0},
    {"[daemon]\ncongmethod=3\n", &STRATEGY_INFO::nDaemonCongMethod, 0},
    {"[play]\ncongmethod=9\n", &STRATEGY_INFO::nPlayCongMethod, 0},
    {"[global]\npingInt=30\n", &STRATEGY_INFO::nPingInt, 30000},
    {"[global]\npingInt=2147483647\n", &STRATEGY_INFO::nPingInt, 86400000},
    {"[global]\npingInt=0\n", &STRATEGY_INFO::nPingInt, 1000},
    {"[global]\nsnd_emg_pnum=-4\n", &STRATEGY_INFO::snd_emg_pnum, 0},
    {"[global]\ncnl=-1\n", &STRATEGY_INFO::nCnl, 0},
    {"[play]\nmaxRTT=99999999999\n", &STRATEGY_INFO::nPlayMaxRTT, 1000000},
    {"[global]\nsnd_emg_pnum=7\n", &STRATEGY_INFO::snd_emg_pnum, 7},
    {"[global]\ncnl=3\n", &STRATEGY_INFO::nCnl, 3},
    {"[daemon]\nmaxout=70\nminout=5\nmaxRTT=250\n", &STRATEGY_INFO::nDaemonMaxRTT, 250},
    {"[play]\nmaxRTT=500\n", &STRATEGY_INFO::nPlayMaxRTT, 500},
    {"garbage", &STRATEGY_INFO::nDaemonMaxOut, 50},
};

TEST(StrategyInfo, FieldRulesFromText) {
  for (const auto& c : kStrategyCases) {
    STRATEGY_INFO s;
    // No row expects this value, so a row passes only if the reader really wrote the field,
    // defaults included.
    s.*(c.field) = -12345;
    // The "garbage" row does not begin with '[', so it is taken as the path of a file that does
    // not exist and the default of 50 appears. The pingInt rows show a factor of 1000 with bounds:
    // 30 gives 30000, 0 is raised to 1000, and 2147483647, whose product does not fit an int, ends
    // at 86400000.
    ReadStrategyInfo(c.text, s);
    EXPECT_EQ(s.*(c.field), c.expected) << c.text;
  }
}

TEST(StrategyInfo, DefaultsAndFileSource) {
  TempDir dir;
  STRATEGY_INFO s;
  // A missing file is no error: the struct gets the defaults listed below.
  ReadStrategyInfo(dir.file("missing.cfg").c_str(), s);
  const STRATEGY_INFO d;
  EXPECT_EQ(s.nDefSndWnd, 16);
  EXPECT_EQ(s.nCnl, 10);
  EXPECT_EQ(s.nDaemonMaxOut, 50);
  EXPECT_EQ(s.nDaemonMinOut, 20);
  EXPECT_EQ(s.nDaemonMaxRTT, 300);
  EXPECT_EQ(s.nPingInt, 60000);
  EXPECT_EQ(s.nPlayMaxRTT, 400);
  EXPECT_EQ(s.snd_emg_pnum, 10);
  // Each switch is 0 or 1, so the sum is 4 only if all four are on.
  EXPECT_EQ(s.bCrc2Player + s.bCrcb2Send + s.bCrcp2Send + s.bSTimer, 4);
  // A path (first character not '[') is opened as a file.
  WriteText(dir.file("strategy.cfg"), "[global]\ncrc2player=0\nstimer=0\npingInt=5\n");
  // Read into the same struct: the keys in the file change their fields, while bCrcb2Send, which
  // the file does not name, is still 1.
  ReadStrategyInfo(dir.file("strategy.cfg").c_str(), s);
  EXPECT_EQ(s.bCrc2Player, 0);
  EXPECT_EQ(s.bSTimer, 0);
  EXPECT_EQ(s.bCrcb2Send, 1);
  EXPECT_EQ(s.nPingInt, 5000);
}

// The default port 1865 is used when the port is absent, empty, above 65535 or followed by other
// characters. The split is at the first colon: "a:1:2" gives host "a", and the rest, "1:2", is no
// number, so the port is 1865.
TEST(ServerAddr, HostAndOptionalPort) {
  struct Case {
    const char* in;
    const char* host;
    unsigned short port;
  } cases[] = {
      {"query.example.com:1999", "query.example.com", 1999},
      {"10.1.2.3", "10.1.2.3", 1865},
      {"host:", "host", 1865},
      {"host:99999", "host", 1865},
      {"host:12x", "host", 1865},
      {"a:1:2", "a", 1865},
      {"", "", 1865},
  };
  for (const auto& c : cases) {
    const SERVER_ADDR a = ParseServerAddr(c.in, 1865);
    EXPECT_EQ(a.strHost, c.host) << c.in;
    EXPECT_EQ(a.wPort, c.port) << c.in;
  }
  // A null text counts as an empty one and gives an empty host.
  EXPECT_EQ(ParseServerAddr(nullptr, 7).strHost, "");
}

TEST(CustomOptions, ReadAndRangeChecked) {
  TempDir dir;
  ENGINE_CUSTOM_OPTIONS o;
  // There is no custom.ini yet, so these are the defaults.
  ReadCustomOptions(dir.path(), o);
  EXPECT_FALSE(o.bDebug);
  EXPECT_EQ(o.nMinPieceNumPerReq, 1);
  EXPECT_TRUE(o.bUseFileNoBufferFlag);
  EXPECT_EQ(o.nMaxReqDepth, 6);
  EXPECT_FALSE(o.bSlowPeerCheck);
  EXPECT_FALSE(o.bConnectResServersAtOnce);
  WriteText(dir.file("custom.ini"),
            "[zorel]\ndebuging=1\nuse_local_strategy=1\nNotVerifyHashBlock=1\nmin_piece_num_per_req=4\n"
            "use_file_nobuffer_flag=0\nmax_req_depth=24\nslow_peer_check=1\nconnect_res_at_once=1\n");
  ReadCustomOptions(dir.path(), o);
  EXPECT_TRUE(o.bDebug);
  EXPECT_TRUE(o.bUseLocalStrategy);
  EXPECT_TRUE(o.bNotVerifyHashBlock);
  EXPECT_EQ(o.nMinPieceNumPerReq, 4);
  EXPECT_FALSE(o.bUseFileNoBufferFlag);
  EXPECT_EQ(o.nMaxReqDepth, 24);
  EXPECT_TRUE(o.bSlowPeerCheck);
  EXPECT_TRUE(o.bConnectResServersAtOnce);
  WriteText(dir.file("custom.ini"), "[zorel]\nmin_piece_num_per_req=-3\nmax_req_depth=5000\n");
  ReadCustomOptions(dir.path(), o);
  // Unlike the strategy values, which move to the nearest bound, these fall back to the default: a
  // depth of 24 was accepted above, but 5000 gives 6.
  EXPECT_EQ(o.nMinPieceNumPerReq, 1);
  EXPECT_EQ(o.nMaxReqDepth, 6) << "out of range gives the default";
}

TEST(Profile, InstallTimeWrittenOnFirstUseAndOverrides) {
  TempDir dir;
  WriteText(dir.file("profile.cfg"),
            "[SYSTEM]\nuid=77\nOPERCHAP=3\nSUBOPERCHAP=4\n[net]\nquery_server=q.example:1999\n"
            "bindip=127.0.0.3\nbindport=5000\n");
  PROFILE_INFO p;
  // The second argument is the current time; the file has a uid but no install time, so this time
  // is taken and written back.
  ReadProfile(dir.path(), 1700000000, p);
  EXPECT_EQ(p.dwUID, 77u);
  EXPECT_EQ(p.llInstallTime, 1700000000);
  EXPECT_EQ(p.nOperChap, 3);
  EXPECT_EQ(p.nSubOperChap, 4);
  EXPECT_EQ(p.strQuery, "q.example:1999");
  // The address is held with its first part in the highest byte: 127 is 0x7F and the final 3 is
  // the lowest byte.
  EXPECT_EQ(p.dwBindIp, 0x7F000003u);
  EXPECT_EQ(p.nBindPort, 5000);
  // Opened again through the ini reader, to show that the time reached the disk and not just the
  // struct.
  CSTLIniFile back;
  ASSERT_EQ(back.do_open(dir.file("profile.cfg").c_str()), 1);
  EXPECT_EQ(back.readInt64("SYSTEM", "inst", 0), 1700000000);
  EXPECT_EQ(back.read("net", "query_server"), "q.example:1999");  // other keys kept

  // A second read keeps the stored install time.
  ReadProfile(dir.path(), 1800000000, p);
  // The later time, 1800000000, was offered and ignored.
  EXPECT_EQ(p.llInstallTime, 1700000000);
}

TEST(Profile, OutOfRangeAndUnresolvableValues) {
  TempDir dir;
  WriteText(dir.file("profile.cfg"), "[net]\nbindport=70000\nbindip=no-such-host.invalid\n");
  PROFILE_INFO p;
  ReadProfile(dir.path(), 1, p);
  // 70000 does not fit 16 bits; cut down it would become 4464, a port nobody asked for, so 0 is
  // expected instead.
  EXPECT_EQ(p.nBindPort, 0);
  EXPECT_TRUE(p.bBindIpUnresolved);
  EXPECT_EQ(p.dwBindIp, 0u);
  EXPECT_EQ(p.llInstallTime, 0);  // no uid: nothing written
  WriteText(dir.file("profile.cfg"), "[net]\nbindport=-1\n");
  ReadProfile(dir.path(), 1, p);
  EXPECT_EQ(p.nBindPort, 0);
  // p still held true from the first read; with no bindip in the new file the flag must be
  // cleared.
  EXPECT_FALSE(p.bBindIpUnresolved);
}

TEST(Profile, IdentityWriteKeepsOtherKeys) {
  TempDir dir;
  WriteText(dir.file("profile.cfg"), "[net]\nquery_server=q\n[SYSTEM]\nOPERCHAP=9\n");
  // The uid is above 2147483647, so it survives the round trip only if it is written and read as
  // unsigned.
  ASSERT_EQ(WriteProfileIdentity(dir.path(), 4000000000u, 123), 1);
  PROFILE_INFO p;
  ReadProfile(dir.path(), 5, p);
  EXPECT_EQ(p.dwUID, 4000000000u);
  // The stored time wins over the 5 passed to the read.
  EXPECT_EQ(p.llInstallTime, 123);
  EXPECT_EQ(p.nOperChap, 9);
  EXPECT_EQ(p.strQuery, "q");
}

TEST(FunctionFlags, DefaultsAndDebugOverrides) {
  TempDir dir;
  FUNCTION_FLAGS f;
  LoadFunctionFlags(dir.path(), false, f);
  EXPECT_TRUE(f.bUdxEncryptSupport && f.bDynCryptoSupport && f.bUdxProtocolSupport);
  EXPECT_TRUE(f.bUdxEncryptUse && f.bDynCryptoUse && f.bUdxProtocolUse);
  EXPECT_FALSE(f.bTcpFirstUse);

  WriteText(dir.file("custom.ini"), "[zorel]\nuse_udx_encrypt=0\nuse_tcp_first=1\nsupport_dyncrypto=-1\n");
  LoadFunctionFlags(dir.path(), false, f);
  EXPECT_TRUE(f.bUdxEncryptUse);  // the debug switch is off: no effect
  // Same file and same struct as before; only the debug argument differs, and now the overrides
  // count.
  LoadFunctionFlags(dir.path(), true, f);
  EXPECT_FALSE(f.bUdxEncryptUse);
  EXPECT_TRUE(f.bTcpFirstUse);
  EXPECT_TRUE(f.bDynCryptoSupport);  // -1 keeps the value
}

TEST(FunctionFlags, SavedUseFlagsAreReadBack) {
  TempDir dir;
  FUNCTION_FLAGS f;
  f.bUdxEncryptUse = false;
  f.bDynCryptoUse = false;
  f.bTcpFirstUse = true;
  f.bUdxProtocolSupport = false;
  ASSERT_EQ(SaveFunctionFlags(dir.path(), f), 1);
  FUNCTION_FLAGS back;
  // Debug is off here, so the values can only come from what was saved.
  LoadFunctionFlags(dir.path(), false, back);
  EXPECT_FALSE(back.bUdxEncryptUse);
  EXPECT_FALSE(back.bDynCryptoUse);
  EXPECT_TRUE(back.bTcpFirstUse);
  EXPECT_FALSE(back.bUdxProtocolSupport);
  // Support and use are stored apart: turning support off leaves the use flag as it was.
  EXPECT_TRUE(back.bUdxProtocolUse);
  const std::string text = ReadText(dir.file("MachineInfo.cfg"));
  // The search is case-sensitive, so the lower-case "use=0" expected below does not match it.
  EXPECT_EQ(text.find("Use="), std::string::npos);
  EXPECT_NE(text.find("use=0"), std::string::npos);
}

TEST(FunctionFlags, EarlierCapitalisedUseIsReadAndFolded) {
  TempDir dir;
  WriteText(dir.file("MachineInfo.cfg"), "[TcpFirst]\nUse=1\n[UdxEncrypt]\nUse=0\n");
  FUNCTION_FLAGS f;
  LoadFunctionFlags(dir.path(), false, f);
  EXPECT_TRUE(f.bTcpFirstUse);
  EXPECT_FALSE(f.bUdxEncryptUse);
  ASSERT_EQ(SaveFunctionFlags(dir.path(), f), 1);
  const std::string text = ReadText(dir.file("MachineInfo.cfg"));
  // The flags are the ones just loaded, yet the save must still rewrite the file, or the old
  // spelling would remain beside the new.
  EXPECT_EQ(text.find("Use="), std::string::npos);
  FUNCTION_FLAGS back;
  LoadFunctionFlags(dir.path(), false, back);
  EXPECT_TRUE(back.bTcpFirstUse);
  EXPECT_FALSE(back.bUdxEncryptUse);
}

TEST(FunctionFlags, UnchangedFlagsLeaveTheFileAlone) {
  TempDir dir;
  FUNCTION_FLAGS f;  // all defaults, no file yet
  // Success is reported although there was nothing to write; the file must not be filled with
  // defaults.
  ASSERT_EQ(SaveFunctionFlags(dir.path(), f), 1);
  EXPECT_EQ(ReadText(dir.file("MachineInfo.cfg")), "");
}

}  // namespace
