// One `Intl` formatter per locale and options: views format thousands of values per render. The
// options a caller keeps in a constant are looked up by the object itself, which costs far less
// than spelling them out as a key at every call.
const numbers = new Map<string, Intl.NumberFormat>();
const dates = new Map<string, Intl.DateTimeFormat>();
const numbersByOptions = new WeakMap<object, Map<string, Intl.NumberFormat>>();
const datesByOptions = new WeakMap<object, Map<string, Intl.DateTimeFormat>>();

function cached<F, O extends object>(
  byOptions: WeakMap<object, Map<string, F>>,
  byKey: Map<string, F>,
  make: (locale: string, options: O) => F,
  locale: string,
  options: O,
): F {
  let perLocale = byOptions.get(options);
  if (!perLocale) byOptions.set(options, (perLocale = new Map()));
  let f = perLocale.get(locale);
  if (f === undefined) {
    const id = locale + JSON.stringify(options);
    f = byKey.get(id);
    if (f === undefined) byKey.set(id, (f = make(locale, options)));
    perLocale.set(locale, f);
  }
  return f;
}

export function numberFormat(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  return cached(numbersByOptions, numbers, (l, o) => new Intl.NumberFormat(l, o), locale, options);
}

export function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return cached(datesByOptions, dates, (l, o) => new Intl.DateTimeFormat(l, o), locale, options);
}
