// The engine's NAT-type test service: the NAT test manager driven by the work thread, with the
// engine's state as its host and natinfo.cfg in the configuration folder as its result cache.
#pragma once

class IEngineNatTest;

// The one NAT-test service of the process; the assembly registers it.
IEngineNatTest* GetEngineNatTest();
