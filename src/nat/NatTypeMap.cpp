// The mapping from NAT test results to engine NAT types.
#include "nat/NatTypeMap.h"

#include "nat/NatTestInterfaces.h"

// Translates the test result first, then lets an already known public address override it.
int NatTypeToEngineNatType(int nTestResult, int nCurrentEngineType) {
  int type;
  switch (nTestResult) {
    case NatType_Open: type = ENGINE_NAT_PUBLIC_OPEN; break;
    case NatType_FullCone: type = ENGINE_NAT_FULL_CONE; break;
    case NatType_RestrictedCone: type = ENGINE_NAT_RESTRICTED; break;
    case NatType_PortRestrictedCone: type = ENGINE_NAT_PORT_RESTRICTED; break;
    case NatType_Symmetric:
    case NatType_SymmetricFirewall:
    case NatType_Blocked: type = ENGINE_NAT_SYMMETRIC; break;
    default: return ENGINE_NAT_UNKNOWN;
  }
  // Relies on the numeric order of the engine types: with current type 3, a full cone (6) becomes
  // 1 and a port-restricted one (8) becomes 3.
  if (nCurrentEngineType == ENGINE_NAT_PUBLIC_OPEN || nCurrentEngineType == ENGINE_NAT_PUBLIC_FILTERED)
    type = type < ENGINE_NAT_RESTRICTED ? ENGINE_NAT_PUBLIC_OPEN : ENGINE_NAT_PUBLIC_FILTERED;
  return type;
}
