// The engine services of the peer layer: the film-session factory with peers, the work
// thread's TCP listener and periodic duty, the routing of tracker replies to films, and the
// directory peer admission looks films up in. One call registers them all.
#pragma once

struct ENGINE_SERVICES;

// Fills the peer layer's members of services (film sessions, work services) and installs the
// tracker routing and the admission directory. Call before InitInstance, after the tracker's
// own registration.
void RegisterPeerServices(ENGINE_SERVICES& services);

// Opens the hash library ahead of the engine (a program that adds films right after start-up
// needs their hash tables readable at once); the work thread's start then keeps it open.
bool OpenHashLibraryEarly(const char* pConfigDir);
