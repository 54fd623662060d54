/*
 * Keeps one account token in the Secret Service through libsecret's asynchronous password calls.
 * Each command decodes its arguments on the main thread into an `Op` and appends it to a queue.
 * Only the front `Op` has a libsecret call in flight: `start_front` starts it with a heap
 * `Running` that holds a strong reference to the service. The matching static callback converts
 * libsecret's outcome into an answer and hands it to `finish`. `finish` removes the front, wipes
 * its token copy, starts the next operation and only then replies, so operations complete in the
 * order they were asked.
 */
#include "vz/shell/credentials_service.hpp"

#include <libsecret/secret.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vz::shell {

namespace {

// Argument errors that say what was wrong without quoting what was sent: the value is a token.
std::string value_error(std::string_view cmd, std::string_view what) { return app::arg_error(cmd, "value", what); }

// A null error or a null message gives "unknown error", which covers a store that reports failure
// without setting an error.
std::string unavailable(const GError* e) {
  return std::string(kCredentialsUnavailablePrefix) + (e && e->message ? e->message : "unknown error");
}

class CredentialsService final : public Service, public std::enable_shared_from_this<CredentialsService> {
 public:
  // The schema keeps only a pointer to the name, so the name is held in `schema_name_` for the
  // object's whole lifetime.
  explicit CredentialsService(std::string schema_name) : schema_name_(std::move(schema_name)) {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0].name = kCredentialsAttribute;
    schema_.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    // attributes[1] stays zero: the end of the list.
    auto enqueue = [this](Op op, const ServiceCall&, Reply reply) {
      op.reply = std::move(reply);
      queue_.push_back(std::move(op));
      // An operation is started only when it is alone in the queue; otherwise `finish` of the one
      // running starts it later.
      if (queue_.size() == 1) start_front();
    };
    // Get and delete take no arguments; their decoder ignores whatever keys were sent.
    auto plain = [](Op::Kind kind) {
      return [kind](const ServiceCall&) -> Result<Op> { return Op{kind, {}, {}}; };
    };
    commands_.add_decoded<Op>("get", plain(Op::Get), enqueue)
        .add_decoded<Op>("delete", plain(Op::Delete), enqueue)
        .add_decoded<Op>("set", decode_set, enqueue);
  }

  std::string_view name() const override { return "credentials"; }
  const ServiceCommands& commands() const override { return commands_; }

 private:
  // One operation at a time, in the order asked: a get sent after a set sees what was set.
  struct Op {
    enum Kind { Get, Set, Delete } kind = Get;
    std::string value;
    Reply reply;
  };

  // The parse does not throw: text that is not valid JSON yields a discarded value, which is not a
  // string and gets the same "expected a text" error as 12345678 or null, so the sent value is
  // never quoted.
  static Result<Op> decode_set(const ServiceCall& call) {
    auto raw = call.args.raw("value");
    if (!raw) return err(app::missing_key_error(call.command, "value"));
    auto v = nlohmann::json::parse(*raw, nullptr, false);
    if (!v.is_string()) return err(value_error(call.command, "expected a text"));
    return Op{Op::Set, v.get<std::string>(), {}};
  }

  // Allocated per libsecret call; the callback takes ownership of it in a unique_ptr, so it is
  // freed on every path.
  struct Running {
    std::shared_ptr<CredentialsService> self;  // keeps the schema alive until the answer
  };

  void start_front() {
    Op& op = queue_.front();
    // The strong reference keeps the service, and with it `schema_` and `queue_`, alive until the
    // callback runs, even if every other owner has dropped it.
    auto* running = new Running{shared_from_this()};
    switch (op.kind) {
      case Op::Get:
        // Every call uses the same one attribute pair, ended by nullptr, so all three operations
        // address the same item under this schema.
        secret_password_lookup(&schema_, nullptr, &CredentialsService::looked_up, running, kCredentialsAttribute,
                               kCredentialsAttributeValue, nullptr);
        break;
      case Op::Set:
        secret_password_store(&schema_, SECRET_COLLECTION_DEFAULT, kCredentialsLabel, op.value.c_str(), nullptr,
                              &CredentialsService::stored, running, kCredentialsAttribute,
                              kCredentialsAttributeValue, nullptr);
        break;
      case Op::Delete:
        secret_password_clear(&schema_, nullptr, &CredentialsService::cleared, running, kCredentialsAttribute,
                              kCredentialsAttributeValue, nullptr);
        break;
    }
  }

  // Called only from a callback, when the front operation is the one that has just completed.
  void finish(Result<JsonText> answer) {
    Op op = std::move(queue_.front());
    queue_.pop_front();
    // The stored text goes from memory as soon as it is in the store.
    std::fill(op.value.begin(), op.value.end(), '\0');
    // The queue is already up to date before the reply runs, so a call made from inside the reply
    // is queued behind the operation just started.
    if (!queue_.empty()) start_front();
    op.reply(std::move(answer));
  }

  // An error gives the unavailable text; no error and no secret means nothing is stored, which
  // answers JSON null.
  static void looked_up(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Running> running(static_cast<Running*>(data));
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    if (error) {
      running->self->finish(err(unavailable(error)));
      g_error_free(error);
      return;
    }
    if (!secret) {
      running->self->finish(app::kJsonNull);
      return;
    }
    // Serialised as a JSON string; the replace handler substitutes invalid UTF-8 in the stored
    // secret instead of throwing.
    JsonText text = nlohmann::json(std::string(secret)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    secret_password_free(secret);
    running->self->finish(std::move(text));
  }

  static void stored(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Running> running(static_cast<Running*>(data));
    GError* error = nullptr;
    const gboolean ok = secret_password_store_finish(result, &error);
    // A false result without an error still fails, and `unavailable` supplies "unknown error".
    if (!ok || error) {
      running->self->finish(err(unavailable(error)));
      if (error) g_error_free(error);
      return;
    }
    running->self->finish(app::kJsonNull);
  }

  static void cleared(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Running> running(static_cast<Running*>(data));
    GError* error = nullptr;
    // False without an error: there was nothing to delete, which is what was asked.
    secret_password_clear_finish(result, &error);
    if (error) {
      running->self->finish(err(unavailable(error)));
      g_error_free(error);
      return;
    }
    running->self->finish(app::kJsonNull);
  }

  ServiceCommands commands_;
  const std::string schema_name_;
  SecretSchema schema_{};
  // Because only the main thread touches the queue, it needs no lock.
  std::deque<Op> queue_;  // the front is running; touched on the main thread only
};

}  // namespace

std::shared_ptr<Service> make_credentials_service(std::string schema_name) {
  return std::make_shared<CredentialsService>(std::move(schema_name));
}

}  // namespace vz::shell
