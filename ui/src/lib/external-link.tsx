import type { ReactNode } from 'react';
import { readBoot } from '../bridge';

/**
 * A link to an outside page. The desktop shell refuses the navigation and opens the address in the system
 * browser; a served tab opens it in a new tab so the page itself stays.
 */
export function ExternalLink({
  href,
  children,
  className,
  action,
}: {
  href: string;
  children: ReactNode;
  className?: string;
  action?: string;
}) {
  const served = readBoot().transport === 'serve';
  return (
    <a href={href} className={className} data-action={action} {...(served ? { target: '_blank', rel: 'noopener noreferrer' } : {})}>
      {children}
    </a>
  );
}
