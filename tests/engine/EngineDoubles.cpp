/*
 * Gives the static counters, lock and packet list of the doubles their one definition, shared by
 * the test files that include the header.
 */
#include "EngineDoubles.h"

std::atomic<int> CFakeTrackerSession::s_nTicks{0};
std::atomic<int> CFakeTrackerSession::s_nLogins{0};
std::atomic<int> CFakeTrackerSession::s_nLogouts{0};
std::atomic<int> CFakeTrackerSession::s_nEnds{0};
std::atomic<int> CFakeTrackerSession::s_nUdpCount{0};
std::mutex CFakeTrackerSession::s_lock;
std::vector<std::vector<unsigned char>> CFakeTrackerSession::s_packets;
std::atomic<int> CFakeFilm::s_nAlive{0};
std::atomic<int> CFakeFilm::s_nMessages{0};
