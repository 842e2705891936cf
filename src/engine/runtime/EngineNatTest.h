// The engine's NAT-type test service: the NAT test manager driven by the work thread, with the
// engine's state as its host and natinfo.cfg in the configuration folder as its result cache.
#pragma once

class IEngineNatTest;

// The one NAT-test service of the process; the assembly registers it.
IEngineNatTest* GetEngineNatTest();

// Starts looking up the NAT-test server's name (from the engine's settings) on a thread of its
// own; the test starts once the address is known. Called when the engine starts.
void EngineNatTestLookUpServer();
