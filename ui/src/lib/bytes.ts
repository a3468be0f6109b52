// Byte counts as the update banner and the update dialog write them.

export function bannerBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function dialogBytes(n: number): string {
  if (n === 0) return "0 MB";
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

/** Percentage shown by the banner; null while the total is unknown (the bar then sits at 30 %). */
export function bannerPercent(downloaded: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function dialogPercent(percent: number | null | undefined): number {
  const p = typeof percent === "number" && Number.isFinite(percent) ? percent : 0;
  return Math.max(0, Math.min(100, p));
}
