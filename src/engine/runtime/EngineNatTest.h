// The engine's NAT-type test service: the NAT test manager driven by the work thread, with the
// engine's state as its host and natinfo.cfg in the configuration folder as its result cache.
#pragma once

#include <memory>

class CEngineContext;
class IEngineNatTest;

// One engine's NAT-test service; the engine object makes and registers it. Its LookUpServer
// looks up the NAT-test server's name (from the engine's settings) on a thread of its own.
std::unique_ptr<IEngineNatTest> MakeEngineNatTest(CEngineContext& ctx);
