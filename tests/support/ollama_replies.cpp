/*
 * Builds a request handler that answers three fixed method and path pairs with canned bodies and
 * everything else with 404.
 */
#include "support/ollama_replies.hpp"

namespace parlow::test {

HttpServer::Handler ollama_replies(std::string version_body, std::string tags_body,
                                   std::string generate_body) {
    // The bodies are captured by copy because the handler outlives this call. Targets must match
    // exactly, so a query string leads to the 404.
    return [=](const HttpRequest& request) {
        if (request.method == "GET" && request.target == "/api/version") {
            return HttpReply{200, version_body};
        }
        if (request.method == "GET" && request.target == "/api/tags") {
            return HttpReply{200, tags_body};
        }
        if (request.method == "POST" && request.target == "/api/generate") {
            return HttpReply{200, generate_body};
        }
        return HttpReply{404, "404 page not found"};
    };
}

}  // namespace parlow::test
