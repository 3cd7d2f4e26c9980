/*
 * Talks to the Store's HTTP API: each call builds a URL from `api`, a path and a percent-encoded
 * query, sends it through `session` with a JSON Accept header and the inactivity timeout, and
 * turns the answer into a record or a StoreAPIError. `answerOf` separates 2xx answers, decoded by
 * the record's fromJSON, from failures, which keep the server's own code when its error object has
 * one. Repository names pass through `checkedRepo` before they go into a path. `offer` and
 * `updates` walk `platform.targets` in order and move on to the next target only for apps that had
 * no package for the earlier one.
 */
#include "MorvexCore/Store/StoreClient.h"

#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/Store/StoreAPIError.h"
#include "MorvexCore/Store/StoreMirror.h"
#include "MorvexCore/Store/StoreRecordCoding.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/TransportError.h"
#include "MorvexCore/System/Url.h"

#include <algorithm>

namespace morvex {

namespace {

// Shared by the error made here and the check in `offer`, so the client's own no-package error and
// a server answer with this code are treated alike.
constexpr const char* noPackageCode = "no_compatible_package";

StoreAPIError noPackageForThisHost() {
    return StoreAPIError(404, noPackageCode, "No package for this Mac");
}

StoreAPIError badRepo(std::string_view repo) {
    return StoreAPIError(400, "bad_repo", std::string(repo) + " is not a GitHub repository");
}

// Letters and numbers of any script; a combining mark rides on the character before it.
bool validRepoPiece(std::string_view piece) {
    // "." and ".." would read as path steps and are refused; "a.b" still passes through the '.'
    // case below.
    if (piece == "." || piece == "..")
        return false;
    bool previousAccepted = false;
    for (const char32_t scalar : text::codePoints(piece)) {
        using C = text::UnicodeCategory;
        const C category = text::generalCategory(scalar);
        bool accepted;
        switch (category) {
        case C::Lu:
        case C::Ll:
        case C::Lt:
        case C::Lm:
        case C::Lo:
        case C::Nd:
        case C::Nl:
        case C::No:
            accepted = true;
            break;
        // A mark is accepted only right after an accepted character: "e" followed by U+0301
        // passes, while a piece starting with U+0301 is refused.
        case C::Mn:
        case C::Mc:
        case C::Me:
            accepted = previousAccepted;
            break;
        // Spaces, other punctuation and symbols fail here, so "my repo" is refused at the space.
        default:
            accepted = scalar == U'-' || scalar == U'_' || scalar == U'.';
        }
        if (!accepted)
            return false;
        previousAccepted = true;
    }
    return true;
}

// Decodes a 2xx answer into its record, or fails with "bad_answer".
template <class Record, class Decode>
Record decodeAnswer(const HttpResponse& response, Decode decode) {
    // A body too large, unparsable JSON or a failed decode all end in "bad_answer", carrying the
    // 2xx status that came.
    if (!response.bodyTooLarge)
        if (const auto value = json_fields::parseBounded(response.body))
            if (auto record = decode(*value))
                return std::move(*record);
    throw StoreAPIError(response.status, "bad_answer",
                        "The Morvex Store sent an answer this version cannot read");
}

// The error of a non-2xx answer: the server's own when the body is an error
// object with a code and a message, else one made from the status.
[[noreturn]] void throwFailure(const HttpResponse& response) {
    // An oversized body is not parsed, and the error falls back to one made from the status.
    if (!response.bodyTooLarge)
        if (const auto value = json_fields::parseBounded(response.body);
            value && value->is_object()) {
            const auto found = value->find("error");
            if (found != value->end() && found->is_object()) {
                const auto code = found->find("code");
                const auto message = found->find("message");
                if (code != found->end() && code->is_string() && message != found->end() &&
                    message->is_string())
                    throw StoreAPIError(response.status, code->get<std::string>(),
                                        message->get<std::string>());
            }
        }
    // A 503 without a usable error object becomes code "http_503" and message "The Morvex Store
    // answered 503".
    const std::string status = std::to_string(response.status);
    throw StoreAPIError(response.status, "http_" + status, "The Morvex Store answered " + status);
}

template <class Record, class Decode> Record answerOf(const HttpResponse& response, Decode decode) {
    // Only 200 to 299 inclusive count as success.
    if (response.status < 200 || response.status > 299)
        throwFailure(response);
    return decodeAnswer<Record>(response, decode);
}

// {"morvexes": [...]} with every element a record of the given type.
template <class Record>
std::optional<std::vector<Record>> decodeMorvexes(const nlohmann::json& value) {
    return store_coding::decodeObject(value, [](const nlohmann::json& object) {
        return store_coding::requiredRecords<Record>(object, "morvexes");
    });
}

// Each '/'-separated piece is encoded on its own and the slashes are kept. With "a/b", the loop
// takes "a" (0 to 1), then "b" (2 to 3), and stops at start 4; `<=` lets the last piece in.
std::string repoPath(const std::string& checked) {
    std::string path;
    std::size_t start = 0;
    while (start <= checked.size()) {
        const std::size_t end = std::min(checked.find('/', start), checked.size());
        if (!path.empty())
            path += '/';
        path += percentEncode(std::string_view(checked).substr(start, end - start));
        start = end + 1;
    }
    return path;
}

} // namespace

nlohmann::ordered_json StoreClient::InstalledItem::toJSON() const {
    // ordered_json keeps the keys in the order written here in the request body.
    nlohmann::ordered_json object = {{"repo", repo}, {"id", id}, {"version", version}};
    store_coding::putOptional(object, "repository_id", repositoryID);
    return object;
}

// The environment can only replace the API URL, and only with one that `isStoreWebURL` accepts;
// any other value keeps the default without an error.
StoreClient::StoreClient(const DataRoot::Environment& environment)
    : StoreClient(defaultAPI(), Platform::current()) {
    const auto found = environment.find("MORVEX_STORE_API");
    if (found == environment.end())
        return;
    if (store_coding::isStoreWebURL(found->second))
        api = found->second;
}

const std::string& StoreClient::defaultAPI() {
    // Built once, on the first call, and shared by every later one.
    static const std::string url = "https://" + std::string(StoreMirror::officialDomain) + "/api";
    return url;
}

std::string StoreClient::checkedRepo(std::string_view repo) {
    std::vector<std::string_view> pieces;
    // Empty pieces are dropped, so "host//owner/name/" gives three pieces and comes back as
    // "host/owner/name"; the error message keeps the text as given.
    for (std::size_t start = 0; start < repo.size();) {
        const std::size_t end = std::min(repo.find('/', start), repo.size());
        if (end > start)
            pieces.push_back(repo.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 3 || pieces[0] != codeHost || !validRepoPiece(pieces[1]) ||
        !validRepoPiece(pieces[2]))
        throw badRepo(repo);
    return std::string(pieces[0]) + "/" + std::string(pieces[1]) + "/" + std::string(pieces[2]);
}

std::string StoreClient::urlFor(const std::string& path, const QueryItems& query) const {
    std::string url = api;
    // Trailing slashes on the base are stripped so that "…/api/" plus "/v1/featured" does not give
    // a double slash.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    char separator = '?';
    // Names and values are encoded separately, in the order given; the first item gets '?', the
    // rest '&'.
    for (const auto& [name, value] : query) {
        url += separator;
        url += percentEncode(name) + "=" + percentEncode(value);
        separator = '&';
    }
    return url;
}

HttpResponse StoreClient::send(HttpRequest request, std::stop_token stop) const {
    // The caller's timeout is overwritten, and the Accept header is put ahead of any headers the
    // request already has.
    request.inactivityTimeout = timeout;
    request.headers.insert(request.headers.begin(), {"Accept", "application/json"});
    try {
        return session->fetch(request, maximumAnswerBytes, stop);
    } catch (const TransportError& error) {
        // Every offline failure becomes a copy of the shared offline error, so callers can compare
        // with `offline()`; other transport errors pass through unchanged.
        if (error.isOffline())
            throw StoreAPIError::offline();
        throw;
    }
}

HttpResponse StoreClient::get(const std::string& path, const QueryItems& query,
                              std::stop_token stop) const {
    HttpRequest request;
    request.url = urlFor(path, query);
    return send(std::move(request), stop);
}

StoreFeatured StoreClient::featured(std::stop_token stop) const {
    return answerOf<StoreFeatured>(get("/v1/featured", {{"kind", "app"}}, stop),
                                   StoreFeatured::fromJSON);
}

std::vector<StoreSummary> StoreClient::list(const std::optional<std::string>& category,
                                            const std::optional<std::string>& query,
                                            const std::string& sort, std::stop_token stop) const {
    QueryItems items = {{"kind", "app"}, {"sort", sort}, {"limit", listLimit}};
    if (category)
        items.emplace_back("category", *category);
    // A query that is empty after trimming adds no "q" item, so whitespace-only searches list as
    // if there were no query.
    if (query)
        if (std::string trimmed = text::trimWhitespaceAndNewlines(*query); !trimmed.empty())
            items.emplace_back("q", std::move(trimmed));
    return answerOf<std::vector<StoreSummary>>(get("/v1/morvexes", items, stop),
                                               decodeMorvexes<StoreSummary>);
}

StoreDetail StoreClient::detail(std::string_view repo, std::stop_token stop) const {
    const std::string path = "/v1/morvexes/" + repoPath(checkedRepo(repo));
    return answerOf<StoreDetail>(get(path, {}, stop), StoreDetail::fromJSON);
}

StoreOffer StoreClient::offer(std::string_view repo, std::stop_token stop) const {
    // Thrown when `platform.targets` is empty; in that case the repo is not checked either.
    StoreAPIError lastError = noPackageForThisHost();
    for (const std::string& target : platform.targets) {
        // A bad repo throws `badRepo` here, before the try, so it leaves on the first target.
        const std::string path = "/v1/morvexes/" + repoPath(checkedRepo(repo)) + "/install";
        try {
            return answerOf<StoreOffer>(
                get(path, {{"target", target}, {"tier", platform.tier}}, stop),
                StoreOffer::fromJSON);
        } catch (const StoreAPIError& error) {
            // Any other error ends the search at once; a no-package answer is kept, so the last
            // target's own error is the one thrown.
            if (error.code() != noPackageCode)
                throw;
            lastError = error;
        }
    }
    throw lastError;
}

std::vector<StoreUpdateStatus> StoreClient::updates(const std::vector<InstalledItem>& installed,
                                                    std::stop_token stop) const {
    std::vector<StoreUpdateStatus> results;
    // Starts with every installed app; after each target only those answered "no_package" remain.
    std::vector<InstalledItem> pending = installed;
    for (const std::string& target : platform.targets) {
        if (pending.empty())
            break;
        std::vector<StoreUpdateStatus> targetAnswers;
        // Requests go in batches of `updateBatchSize`: with 5 pending and a batch size of 2, three
        // requests cover items 0–1, 2–3 and 4.
        for (std::size_t start = 0; start < pending.size(); start += updateBatchSize) {
            const std::size_t end = std::min(start + updateBatchSize, pending.size());
            nlohmann::ordered_json items = nlohmann::ordered_json::array();
            for (std::size_t i = start; i < end; ++i)
                items.push_back(pending[i].toJSON());
            const nlohmann::ordered_json body = {
                {"target", target}, {"tier", platform.tier}, {"installed", items}};

            HttpRequest request;
            request.method = "POST";
            request.url = urlFor("/v1/updates", {});
            request.headers = {{"Content-Type", "application/json"}};
            request.body = body.dump();
            auto answers = answerOf<std::vector<StoreUpdateStatus>>(
                send(std::move(request), stop), decodeMorvexes<StoreUpdateStatus>);
            std::move(answers.begin(), answers.end(), std::back_inserter(targetAnswers));
        }

        // A later target's answer replaces the earlier one for the same app.
        std::erase_if(results, [&](const StoreUpdateStatus& earlier) {
            // If target A answered "no_package" for app x and target B then answers x, A's entry
            // is removed and B's is kept.
            return std::any_of(
                targetAnswers.begin(), targetAnswers.end(),
                [&](const StoreUpdateStatus& later) { return later.appID == earlier.appID; });
        });
        // Only apps answered "no_package" by this target are asked again; an app missing from the
        // answers is not.
        std::vector<InstalledItem> askAgain;
        for (const InstalledItem& item : pending)
            if (std::any_of(targetAnswers.begin(), targetAnswers.end(),
                            [&](const StoreUpdateStatus& answer) {
                                return answer.status == "no_package" && answer.appID == item.id;
                            }))
                askAgain.push_back(item);
        // Surviving answers from earlier targets stay ahead of this target's answers in `results`.
        std::move(targetAnswers.begin(), targetAnswers.end(), std::back_inserter(results));
        pending = std::move(askAgain);
    }
    // An app that got "no_package" from every target keeps the last target's answer.
    return results;
}

} // namespace morvex
