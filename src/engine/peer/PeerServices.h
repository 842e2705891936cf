// The engine services of the peer layer: the film-session factory with peers, the work
// thread's TCP listener and periodic duty, the routing of tracker replies to films, and the
// directory peer admission looks films up in. One call registers them all.
#pragma once

struct ENGINE_SERVICES;

// Fills the peer layer's members of services (film sessions, work services) and installs the
// tracker routing and the admission directory. Call before InitInstance, after the tracker's
// own registration.
void RegisterPeerServices(ENGINE_SERVICES& services);
