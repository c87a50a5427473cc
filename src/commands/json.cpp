#include "commands/json.hpp"

#include <set>
#include <vector>

namespace velmora {
namespace {

// The library's DOM builder with a check for repeated keys on top.
class StrictDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    explicit StrictDomBuilder(Json& root) : Base(root, false) {}

    bool start_object(std::size_t size) {
        keys_.emplace_back();
        return Base::start_object(size);
    }
    bool end_object() {
        keys_.pop_back();
        return Base::end_object();
    }
    bool key(string_t& name) {
        if (!keys_.back().insert(name).second) {
            error_ = "duplicate key `" + name + "` in the arguments";
            return false;
        }
        return Base::key(name);
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return Base::parse_error(position, token, ex);
    }

    const std::string& error() const { return error_; }

private:
    std::vector<std::set<std::string, std::less<>>> keys_;
    std::string error_;
};

}  // namespace

Result<Json> parse_json_arguments(std::string_view text) {
    Json root;
    StrictDomBuilder builder(root);
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok || !builder.error().empty())
        return fail(builder.error().empty() ? std::string("malformed JSON") : builder.error());
    return root;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace velmora
