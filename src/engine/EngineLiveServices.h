// The engine's side of what live channels use: its identity, switches, transport, negotiation
// relay, tracker announces, peer ids, NAT rules, TCP connect throttle and byte budgets.
#pragma once

#include <memory>

class CEngineContext;
class ILiveEngineServices;

// One engine's implementation; the engine object makes it, registers it in its context when it
// starts and withdraws it when it stops.
std::unique_ptr<ILiveEngineServices> MakeEngineLiveServices(CEngineContext& ctx);
// Engine stop: the live connects still in the TCP throttle leave it (waiting grants are
// destroyed without running) and, when pServices is the one registered, the null services
// answer again.
void WithdrawEngineLiveServices(CEngineContext& ctx, ILiveEngineServices* pServices);
