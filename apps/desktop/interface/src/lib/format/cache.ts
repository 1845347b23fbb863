// One `Intl` formatter per locale and options: views format thousands of values per render.
const numbers = new Map<string, Intl.NumberFormat>();
const dates = new Map<string, Intl.DateTimeFormat>();

export function numberFormat(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const id = locale + JSON.stringify(options);
  let f = numbers.get(id);
  if (!f) numbers.set(id, (f = new Intl.NumberFormat(locale, options)));
  return f;
}

export function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const id = locale + JSON.stringify(options);
  let f = dates.get(id);
  if (!f) dates.set(id, (f = new Intl.DateTimeFormat(locale, options)));
  return f;
}
