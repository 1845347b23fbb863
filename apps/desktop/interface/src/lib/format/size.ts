// Byte counts in decimal units, the one way every view writes a size.
import { formatFixed, formatNumber } from "./number";

// A size's number and unit apart, for views that draw them in two sizes.
export interface SizeParts {
  num: string;
  unit: string;
}

// The number and unit of `bytes`: up to 500 bytes "0" "B", then whole kilobytes (at least 1) and
// megabytes, then gigabytes and terabytes with one decimal below 99.95. Negative or missing counts as
// 0; a count that is not a finite number gives empty parts.
export function sizeParts(bytes: number | null | undefined): SizeParts {
  const b = bytes == null || bytes < 0 ? 0 : bytes;
  if (!Number.isFinite(b)) return { num: "", unit: "" };
  if (b <= 500) return { num: "0", unit: "B" };
  if (b < 1e6) return { num: formatNumber(Math.max(1, Math.round(b / 1e3))), unit: "KB" };
  if (b < 999.5e6) return { num: formatNumber(b / 1e6), unit: "MB" };
  if (b < 999.5e9) return { num: tenths(b / 1e9), unit: "GB" };
  return { num: tenths(b / 1e12), unit: "TB" };
}

// The size text: number, a space and unit ("1.4 GB"); empty for a count that is not finite.
export function formatSize(bytes: number | null | undefined): string {
  const { num, unit } = sizeParts(bytes);
  return num ? `${num} ${unit}` : "";
}

function tenths(v: number): string {
  return v < 99.95 ? formatFixed(v, 1) : formatNumber(v);
}
