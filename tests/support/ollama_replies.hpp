#pragma once

#include <string>

#include "support/http_server.hpp"

namespace parlow::test {

// The replies of a language-model server with these answers for its three
// paths (404 elsewhere).
HttpServer::Handler ollama_replies(std::string version_body, std::string tags_body,
                                   std::string generate_body);

}  // namespace parlow::test
