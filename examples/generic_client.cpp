// A generic client: it knows the model only by type and attribute names
// and includes no model header. It builds a directory of controllers
// through the type registry, fills it by name, walks every collection and
// prints what it finds in the text forms, prints each change it is told
// of, and shows refused operations with their errors.
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

KivType const* type(char const* name) {
  KivType const* t = KivType::typeNode(Kiv::Name(name));
  if (!t) {
    std::fprintf(stderr, "no type named %s\n", name);
    std::exit(1);
  }
  return t;
}

// A value of the type named `typeName`, read from its text form.
Ptr<GenericIf> parse(char const* typeName, char const* text) {
  return type(typeName)->genericIf(Kiv::String8(text), false);
}

Ptr<GenericIf> args(std::initializer_list<Ptr<GenericIf>> elements) {
  auto list = Kiv::make<GenericIf::List_>();
  for (auto const& e : elements)
    list->elementIs(e);
  return list;
}

Ptr<GenericIf> op(GenericIf& gi, char const* attr, Kiv::I32 code,
                  Ptr<GenericIf const> const& index = {}, Ptr<GenericIf> const& value = {}) {
  return gi.attributeOp({static_cast<Kiv::U32>(gi.attributeId(attr)), code}, index, value);
}

std::string show(Ptr<GenericIf const> const& gi) {
  return gi ? std::string(gi->strRep().view()) : "None";
}

// Prints each change an interface tells it of.
class Printer : public GenericIf::Client {
public:
  explicit Printer(std::string who) : who_(std::move(who)) {}
  void onAttribute(GenericIf const& gi, Kiv::AttributeId id,
                   Ptr<GenericIf const> const& key) override {
    std::printf("  told %s: %s%s\n", who_.c_str(), gi.attributeString(id).c_str(),
                key ? ("[" + show(key) + "]").c_str() : "");
  }

private:
  std::string who_;
};

// Keeps `printer` told of `gi`'s changes.
Ptr<Printer> listen(Ptr<GenericIf> const& gi, std::string who) {
  auto printer = Kiv::make<Printer>(std::move(who));
  printer->isRegisteredNotifieeIs(true);
  printer->notifierIs(gi);
  return printer;
}

// Prints every member of collection `attr` of `gi`, key and text form, and
// the member's attribute `shown` when one is named.
void walk(GenericIf const& gi, char const* attr, char const* indent, char const* shown = nullptr) {
  for (auto it = gi.attributeIteratorConst(gi.attributeId(attr)); it.nonNull(); it.inc()) {
    std::string line = show(it.obj());
    if (shown) line += std::string(" ") + shown + "=" + show(op(*it.obj(), shown, Op::opGet));
    std::printf("%s%s[%s] = %s\n", indent, attr, show(it.key()).c_str(), line.c_str());
  }
}

} // namespace

int main() {
  std::vector<Ptr<Printer>> printers;
  std::printf("-- a directory from [name]\n");
  Ptr<GenericIf> const dir = type("Inventory::Ucd9012ControllerDir")
                                 ->genericIf(args({parse("Kiv::Name", "'power'")}).ptr(), false);
  printers.push_back(listen(dir, "directory"));

  std::printf("-- members from [name, deviceId]\n");
  struct Member {
    char const* collection;
    char const* name;
    char const* deviceId;
  };
  std::vector<Ptr<GenericIf>> controllers;
  for (Member const& m : {Member{"powerController", "'main'", "0x34"},
                          Member{"ucd9032PowerController", "'aux'", "0x35"},
                          Member{"psocPowerController", "'psoc'", "0x40"}}) {
    Ptr<GenericIf> c =
        op(*dir, m.collection, Op::opSet, {},
           args({parse("Kiv::Name", m.name), parse("Hardware::SmbusDeviceId", m.deviceId)}));
    printers.push_back(listen(c, m.name));
    controllers.push_back(c);
  }

  std::printf("-- attributes, rails and cause tables by name\n");
  GenericIf& main = *controllers.front();
  op(main, "description", Op::opSet, {}, parse("Kiv::String8", "'main sequencer'"));
  op(main, "location", Op::opSet, {}, parse("Kiv::String8", "'slot 1'"));
  op(main, "pollingEnabled", Op::opSet, {}, parse("bool", "False"));
  op(main, "reloadCauseSortKey", Op::opSet, {}, parse("U32", "3"));
  for (char const* id : {"0", "1"}) {
    Ptr<GenericIf> rail = op(main, "rail", Op::opSet, {}, args({parse("U8", id)}));
    op(*rail, "overrideVoutOvLimit", Op::opSet, {}, parse("Units::Volts", "1.25"));
  }
  Ptr<GenericIf> const cause =
      type("Inventory::Cause")
          ->genericIf(args({parse("Inventory::ReloadCauses", "watchdog"),
                            parse("Inventory::CauseType", "gpio"), parse("U32", "7")})
                          .ptr(),
                      false);
  op(main, "cause", Op::opSet, parse("U32", "1"), cause);
  // A value read back from its own text form is the same value.
  Ptr<GenericIf> const again = type("Inventory::Cause")->genericIf(cause->strRep(), false);
  op(main, "cause", Op::opSet, parse("U32", "2"), again);
  op(main, "psocCause", Op::opSet, parse("U32", "1"),
     type("Inventory::PsocCause")
         ->genericIf(args({parse("Inventory::ReloadCauses", "powerLoss"), parse("U16", "3"),
                           parse("bool", "True")})
                         .ptr(),
                     false));

  std::printf("-- what the directory holds\n");
  for (char const* collection :
       {"powerController", "ucd9032PowerController", "psocPowerController"})
    walk(*dir, collection, "  ");
  for (Ptr<GenericIf> const& c : controllers) {
    std::printf("  %s: pollingEnabled=%s location=%s\n", show(c).c_str(),
                show(op(*c, "pollingEnabled", Op::opGet)).c_str(),
                show(op(*c, "location", Op::opGet)).c_str());
    walk(*c, "rail", "    ", "overrideVoutOvLimit");
    for (char const* collection : {"externalVoltageRail", "cause", "psocCause", "pageFaultCause"})
      walk(*c, collection, "    ");
  }

  std::printf("-- refused operations\n");
  // A text that is a type's or an attribute's name alone says the rest in
  // its context.
  auto const refused = [](Kiv::Exception const& e) {
    if (e.context().empty())
      std::printf("  refused: %s\n", e.what());
    else
      std::printf("  refused: %s (%s)\n", e.what(), e.context().c_str());
  };
  try {
    op(*dir, "powerController", Op::opSet, {},
       args({parse("Kiv::Name", "'main'"), parse("Hardware::SmbusDeviceId", "0x99")}));
  } catch (Kiv::Exception const& e) {
    refused(e);
  }
  try {
    op(*controllers.front(), "pollingEnabled", Op::opSet, {}, parse("U32", "1"));
  } catch (Kiv::Exception const& e) {
    refused(e);
  }

  std::printf("-- members removed\n");
  op(*dir, "ucd9032PowerController", Op::opDel, parse("Kiv::Name", "'aux'"));
  for (Ptr<Printer> const& p : printers)
    p->notifierIs(nullptr);
  return 0;
}
