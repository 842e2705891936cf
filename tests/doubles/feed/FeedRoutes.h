// The feed double's route table: request paths matched against patterns with {name} segment
// captures, each route naming candidate fixture files (with {name} and {?query} slots) and a
// content type. Read from "routes.txt" in the fixture folder; new services are new lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexo_double {

struct FeedRoute {
  std::string method;
  std::string pattern;                  // "/{dir}/{id}.xml"; a last segment "{*name}" takes the rest
  std::vector<std::string> candidates;  // "detail/{id}.xml", "detail/default.xml"; "@name": built in
  std::string contentType;
};

struct FeedMatch {
  const FeedRoute* route = nullptr;
  std::string file;     // absolute path of the fixture to serve, "" when no candidate exists
  std::string handler;  // the built-in answer the route names ("@name" candidate), "" when none
  std::map<std::string, std::string> captures;
};

class FeedRoutes {
 public:
  // Lines "METHOD PATTERN FIXTURE[,FIXTURE...] [CONTENT-TYPE...]"; "#" starts a comment.
  // False (with a message) when a line is malformed.
  bool load(const std::string& fixturesDir, std::string* error);
  void add(FeedRoute route) { routes_.push_back(std::move(route)); }
  const std::vector<FeedRoute>& routes() const { return routes_; }

  // The first route whose method and pattern match the request target (path and query), with
  // the first candidate fixture that exists. nullopt when no route matches.
  std::optional<FeedMatch> match(const std::string& method, const std::string& target) const;

  // Fills a fixture template; "" when a slot is missing or its value is not a plain name
  // (letters, digits, ".", "_", "-"; no "..").
  static std::string fill(const std::string& tmpl, const std::map<std::string, std::string>& captures,
                          const std::map<std::string, std::string>& query);
  static bool matchPattern(const std::string& pattern, const std::string& path,
                           std::map<std::string, std::string>* captures);
  static std::map<std::string, std::string> parseQuery(const std::string& query);

  const std::string& fixturesDir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<FeedRoute> routes_;
};

}  // namespace vexo_double
