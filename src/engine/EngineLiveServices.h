// The engine's side of what live channels use: its identity, switches, transport, negotiation
// relay, tracker announces, peer ids, NAT rules, TCP connect throttle and byte budgets.
#pragma once

class ILiveEngineServices;

// The engine's one implementation (it lives as long as the process). EngineStart registers it
// with SetLiveEngineServices; EngineStop withdraws it.
ILiveEngineServices* GetEngineLiveServices();
// Engine stop: the live connects still in the TCP throttle leave it (waiting grants are
// destroyed without running) and the null services answer again.
void WithdrawEngineLiveServices();
