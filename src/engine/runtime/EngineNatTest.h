// The engine's NAT-type test service: the NAT test manager driven by the work thread, with the
// engine's state as its host and natinfo.cfg in the configuration folder as its result cache.
#pragma once

#include <memory>

class CEngineContext;
class IEngineNatTest;

// One engine's NAT-test service; the engine object makes and registers it.
std::unique_ptr<IEngineNatTest> MakeEngineNatTest(CEngineContext& ctx);

// Starts looking up the NAT-test server's name (from the engine's settings) on a thread of its
// own; the test starts once the address is known. Called when the engine starts, with the
// service MakeEngineNatTest made (any other service is left alone).
void EngineNatTestLookUpServer(IEngineNatTest* pNatTest);
