#include "qo-launcher-feed/requirements.h"

#include <array>

#include "qo-launcher-feed/record_fields.h"

namespace qo::feed {
namespace {

using detail::read_fail;

constexpr std::array<std::string_view, 3> kGpuNames = {"none", "recommended", "required"};

Expected<std::optional<MinOs>, ReadError> read_min_os(const json::Value* value, json::Origin origin) {
  static constexpr std::string_view kFields[] = {"windows_build", "macos", "glibc"};
  if (detail::absent_or_null(value)) return std::optional<MinOs>();
  auto record = detail::read_exact_record(*value, kFields, origin);
  if (!record) return read_fail("`min_os`: expected a record of 3 members");
  MinOs min_os;
  auto build = detail::optional_uint((*record)[0], UINT32_MAX, "windows_build");
  if (!build) return fail(build.error());
  if (*build) min_os.windows_build = static_cast<std::uint32_t>(**build);
  auto macos = detail::optional_string((*record)[1], "macos");
  if (!macos) return fail(macos.error());
  min_os.macos = std::move(*macos);
  auto glibc = detail::optional_string((*record)[2], "glibc");
  if (!glibc) return fail(glibc.error());
  min_os.glibc = std::move(*glibc);
  return std::optional<MinOs>(std::move(min_os));
}

Expected<std::optional<GpuRequirement>, ReadError> read_gpu(const json::Value* value, json::Origin origin) {
  if (detail::absent_or_null(value)) return std::optional<GpuRequirement>();
  const auto name = detail::unit_variant_name(*value, origin);
  if (!name) return read_fail("`gpu`: expected a graphics need");
  for (std::size_t i = 0; i < kGpuNames.size(); ++i) {
    if (*name == kGpuNames[i]) return std::optional<GpuRequirement>(static_cast<GpuRequirement>(i));
  }
  return read_fail("unknown variant `" + std::string(*name) + "`, expected one of `none`, `recommended`, `required`");
}

}  // namespace

std::string_view gpu_requirement_name(GpuRequirement gpu) {
  const auto code = static_cast<std::uint8_t>(gpu);
  return code < kGpuNames.size() ? kGpuNames[code] : std::string_view();
}

Expected<std::optional<Requirements>, ReadError> read_requirements(const json::Value& value, json::Origin origin) {
  static constexpr std::string_view kFields[] = {"min_os", "ram_mb", "disk_mb", "cpu_features", "gpu"};
  if (value.is_null()) return std::optional<Requirements>();
  auto record = detail::read_exact_record(value, kFields, origin);
  if (!record) return read_fail("`requirements`: expected a record of 5 members");

  Requirements req;
  auto min_os = read_min_os((*record)[0], origin);
  if (!min_os) return fail(min_os.error());
  req.min_os = std::move(*min_os);
  auto ram = detail::optional_uint((*record)[1], UINT64_MAX, "ram_mb");
  if (!ram) return fail(ram.error());
  req.ram_mb = *ram;
  auto disk = detail::optional_uint((*record)[2], UINT64_MAX, "disk_mb");
  if (!disk) return fail(disk.error());
  req.disk_mb = *disk;
  if (const json::Value* features = (*record)[3]; features != nullptr) {
    if (!features->is_array()) return read_fail("`cpu_features`: expected an array of strings");
    for (const auto& f : features->items()) {
      if (!f.is_string()) return read_fail("`cpu_features`: expected an array of strings");
      req.cpu_features.emplace_back(f.text());
    }
  }
  auto gpu = read_gpu((*record)[4], origin);
  if (!gpu) return fail(gpu.error());
  req.gpu = *gpu;
  return std::optional<Requirements>(std::move(req));
}

Expected<std::optional<Requirements>, ReadError> read_requirements_from_text(std::string_view text) {
  auto value = json::parse_json(text, {.max_depth = kFeedJsonDepth});
  if (!value) return read_fail("not a JSON value");
  return read_requirements(*value, json::Origin::Text);
}

}  // namespace qo::feed
